"""mypy --strict on the Python example, checked against the package's type
stubs. Exits 77 (the test is skipped) when mypy is not installed."""

import os
import sys

try:
    from mypy import api
except ImportError:
    print("mypy is not installed (Debian: python3-mypy); skipped")
    sys.exit(77)

source, cache = sys.argv[1], sys.argv[2]
os.environ["MYPYPATH"] = os.path.join(source, "python")
out, err, status = api.run(["--strict", "--cache-dir", cache, os.path.join(source, "python", "examples", "quickstart.py")])
sys.stdout.write(out)
sys.stderr.write(err)
sys.exit(status)
