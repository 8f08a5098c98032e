#!/usr/bin/python3
"""Makes the release build of the programs as the Debian packages carry them: the package preset
(optimised, hardened as Debian builds, never sanitized), configured in a folder of its own and
built there. The package test and the end-to-end cases that run against the release programs
share it (ctest fixture release_programs); a later run rebuilds only what changed.

Usage: release_build.py CMAKE SOURCE_DIR BUILD_DIR [TARGET]   (TARGET: all unless named)
"""

import subprocess
import sys


def build(cmake, source, build_dir, target="all"):
    """Configures BUILD_DIR with the package preset and builds target; ends the run, with the
    tail of the failing step's output, when a step fails."""
    for step in ([cmake, "--preset", "package", "-G", "Ninja", "-B", build_dir],
                 [cmake, "--build", build_dir, "--target", target, "-j", "2"]):
        result = subprocess.run(step, cwd=source, text=True, capture_output=True, check=False)
        if result.returncode != 0:
            sys.exit(f"{' '.join(step)} failed:\n{result.stdout[-6000:]}\n{result.stderr[-6000:]}")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    build(*sys.argv[1:])
    print(f"release build in {sys.argv[3]}: up to date")
