#pragma once
// Errors raised by the image routines and the picture loader. A handler that
// meets one ends at once; the window shows its message in the error box.

#include <stdexcept>
#include <string>

namespace velmora {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by an integer division whose divisor is zero (the disc count of an
// empty disc). The message is the one the error box shows.
class DivisionByZero : public Error {
public:
    DivisionByZero() : Error("Division by zero") {}
};

}  // namespace velmora
