"""The wheel of the Python package velmora (`pip wheel .`, `pip install .`).

The extension _velmora is built by the project's CMake (Release, tests and
benchmarks off; only the extension's target and the build's other MODULE
libraries, the modules loaded at run time, which go beside the extension) for
the Python running this build; the package's Python files, stubs and py.typed
come from python/velmora. The version is CMakeLists.txt's project(VERSION),
the one the extension reports.

Everything goes into one folder, build-pip/ in the checkout (next to, not
inside, a CMake build folder build/) or $VELMORA_PIP_BUILD_DIR: it is the
extension's CMake build folder, with setuptools' own folders in setuptools/.
A folder in the checkout, one level down as build/ is, compiles the same
command lines as build/ (ccache takes the paths relative to the checkout), so
a new one is filled from ccache.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent
BUILD_DIR = Path(os.environ.get("VELMORA_PIP_BUILD_DIR") or SOURCE_DIR / "build-pip").resolve()
SETUPTOOLS_DIR = BUILD_DIR / "setuptools"
# The name under which this script asks CMake's file API for the targets.
FILE_API_CLIENT = "client-velmora-setup"


def project_version() -> str:
    """x.y.z from `project(Velmora VERSION x.y.z ...)` in CMakeLists.txt."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^\s*project\s*\(\s*Velmora\s+VERSION\s+([0-9]+(?:\.[0-9]+){0,3})\b", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: CMakeLists.txt has no project(Velmora VERSION x.y.z)")
    return found.group(1)


def built_modules(cmake_dir: Path) -> dict:
    """The MODULE libraries of the configured build, {target: file}, from
    CMake's file API: the extension and the modules loaded at run time."""
    reply = cmake_dir / ".cmake" / "api" / "v1" / "reply"
    indexes = sorted(reply.glob("index-*.json"))
    if not indexes:
        sys.exit(f"setup.py: CMake wrote no file-API reply in {reply}")
    index = json.loads(indexes[-1].read_text(encoding="utf-8"))
    codemodel = index["reply"][FILE_API_CLIENT]["codemodel-v2"]
    configurations = json.loads((reply / codemodel["jsonFile"]).read_text(encoding="utf-8"))["configurations"]
    configuration = next((c for c in configurations if c["name"] == "Release"), configurations[0])
    modules = {}
    for entry in configuration["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text(encoding="utf-8"))
        if target["type"] == "MODULE_LIBRARY":
            modules[target["name"]] = cmake_dir / target["artifacts"][0]["path"]
    return modules


class CMakeBuild(build_ext):
    """Builds the extension with CMake and copies it where setuptools wants
    it, with the modules the extension loads at run time beside it."""

    def build_extension(self, ext: Extension) -> None:
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: building velmora needs CMake (Debian: apt-get install cmake)")
        cmake_dir = BUILD_DIR
        query = cmake_dir / ".cmake" / "api" / "v1" / "query" / FILE_API_CLIENT
        query.mkdir(parents=True, exist_ok=True)
        (query / "codemodel-v2").touch()
        configure = [
            cmake, "-S", str(SOURCE_DIR), "-B", str(cmake_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_BUILD_BENCH=OFF",
            "-DVELMORA_GUI=ON", "-DVELMORA_VIDEO=ON", "-DVELMORA_PYTHON=ON",
            "-DVELMORA_SANITIZE=OFF", "-DVELMORA_SANITIZE_THREAD=OFF", "-DVELMORA_FUZZ=OFF",
            # The interpreter running this build (a virtual environment's
            # python3 included), not the module's default /usr/bin/python3.
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if not (cmake_dir / "CMakeCache.txt").exists() and "CMAKE_GENERATOR" not in os.environ \
                and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)

        modules = built_modules(cmake_dir)
        extension = modules.pop("_velmora", None)
        if extension is None:
            sys.exit(f"setup.py: the CMake build in {cmake_dir} has no target _velmora")
        build = [cmake, "--build", str(cmake_dir), "--target", "_velmora", *sorted(modules)]
        # `build_ext --parallel N` first, then CMake's own
        # CMAKE_BUILD_PARALLEL_LEVEL, else one job a core.
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        elif not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(build, check=True)

        name = Path(self.get_ext_filename(ext.name)).name
        if extension.name != name:
            sys.exit(f"setup.py: CMake builds {extension.name}, not {name} (the extension for {sys.executable})")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        # The extension looks for its modules in its own folder first.
        for module in modules.values():
            shutil.copyfile(module, target.parent / module.name)


SETUPTOOLS_DIR.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["velmora"],
    package_data={"velmora": ["__init__.pyi", "_velmora.pyi", "py.typed"]},
    ext_modules=[Extension("velmora._velmora", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    options={
        "build": {"build_base": str(SETUPTOOLS_DIR)},
        "egg_info": {"egg_base": str(SETUPTOOLS_DIR)},
    },
)
