"""Builds the tolvo_sdk extension module with the project's own CMake build.

pip calls this through setuptools; the module is the same one `scripts/build` makes,
built on the stable ABI, so one wheel serves CPython 3.11 and newer.
"""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
# Everything setuptools writes stays under build/, out of the source tree.
BUILD_BASE = ROOT / "build" / "setuptools"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[], py_limited_api=True)


# pip builds a wheel even to read the metadata; setuptools before 70.1 needs the wheel
# package for that. A virtual environment made without --system-site-packages does not see
# Debian's, and there is no package index to fetch it from: say so, not "invalid command".
WHEEL_COMMANDS = {"bdist_wheel", "dist_info"}
if WHEEL_COMMANDS & set(sys.argv[1:]) and importlib.util.find_spec("wheel") is None:
    sys.exit(
        "tolvo_sdk: building a wheel needs the 'wheel' package, which this interpreter does not see.\n"
        "Install Debian's python3-wheel, and in a virtual environment create it with\n"
        "'python3 -m venv --system-site-packages' so that Debian's setuptools and wheel are seen."
    )

# TensorFlow Lite's C library, opened by the module at run time from its own folder.
TFLITE_C_LIBRARY = "libtensorflowlite_c.so"
FETCHED_TFLITE_C_LIBRARY = ROOT / "build" / "third_party" / "tflite" / TFLITE_C_LIBRARY
# Set to 1 to build without the library, fetched or not: meditation then runs on the
# module's built-in engine.
SKIP_TFLITE = os.environ.get("TOLVO_SKIP_TFLITE_FETCH") == "1"


def fetch_tflite_c_library():
    """Fetches the prebuilt library with npm when npm is there; the module builds without it."""
    if SKIP_TFLITE:
        print(f"tolvo_sdk: TOLVO_SKIP_TFLITE_FETCH=1, building without {TFLITE_C_LIBRARY}: "
              "meditation runs on the built-in engine")
        return
    script = ROOT / "scripts" / "fetch-tflite"
    if not script.exists():
        return
    if shutil.which("npm") is None:
        print(f"tolvo_sdk: npm not found, building without {TFLITE_C_LIBRARY}")
        return
    print(f"tolvo_sdk: scripts/fetch-tflite gets {TFLITE_C_LIBRARY} with npm unless fetched before; "
          "TOLVO_SKIP_TFLITE_FETCH=1 builds without it", flush=True)
    result = subprocess.run([str(script)])
    if result.returncode != 0:
        print(f"tolvo_sdk: fetching {TFLITE_C_LIBRARY} failed, building without it")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        fetch_tflite_c_library()
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DTOLVO_BUILD_TESTS=OFF",
                # What ships is the published module, without the project's test hooks.
                "-DTOLVO_TEST_HOOKS=OFF",
                # The user's compiler may warn where the project's does not; only the
                # project's own scripts and CI fail on warnings.
                "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF",
                f"-DPython3_EXECUTABLE={sys.executable}",
                # Every time: the build folder's cache keeps the last build's choice.
                f"-DTOLVO_TFLITE_C_LIBRARY={'' if SKIP_TFLITE else FETCHED_TFLITE_C_LIBRARY}",
            ],
            check=True,
        )
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "tolvo_sdk", "-j", str(os.cpu_count() or 1)],
            check=True,
        )
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "python" / "tolvo_sdk.abi3.so", target)
        library = build_dir / "python" / TFLITE_C_LIBRARY
        shipped = target.parent / TFLITE_C_LIBRARY
        # Copies left in these folders by an earlier build are not this build's.
        if not SKIP_TFLITE and FETCHED_TFLITE_C_LIBRARY.exists() and library.exists():
            shutil.copy2(library, shipped)
        else:
            shipped.unlink(missing_ok=True)


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    ext_modules=[CMakeExtension("tolvo_sdk")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(BUILD_BASE)},
        "egg_info": {"egg_base": str(BUILD_BASE)},
        "bdist_wheel": {"py_limited_api": "cp311"},
    },
)
