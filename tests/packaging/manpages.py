#!/usr/bin/python3
"""The manual pages against the programs: each page renders with man -l without a warning, and
every option a program's --help lists appears in its page (one way only: a page may tell of
more than --help lists).

Usage: manpages.py MAN_DIR BIN_DIR   (MAN_DIR holds the built pages, BIN_DIR the programs)
"""

import os
import re
import subprocess
import sys

# The page of each program whose --help is compared.
PROGRAM_PAGES = {
    "parcelwick": "parcelwick.1",
    "parcelwick-send": "parcelwick-send.1",
    "parcelwick-sendmail": "parcelwick-sendmail.8",
    "parcelwick-enroller": "parcelwick-enroller.1",
}

# An option as usage texts write it: -x, --long, and parcelwick's /switch. A slash switch is a
# word of its own (not /var/lib/...), an option starts after a blank or an opening mark.
OPTION = re.compile(r"(?:^|(?<=[\s,(\[|\"']))(--?[A-Za-z][A-Za-z0-9-]*|/[a-z][a-z0-9]*(?=[\s,|\])]|$))",
                    re.MULTILINE)


def man_environment():
    env = dict(os.environ)
    env.update({"LC_ALL": "C.UTF-8", "MANWIDTH": "80", "MAN_DISABLE_SECCOMP": "1"})
    for name in ("MAN_KEEP_FORMATTING", "MANPAGER", "PAGER", "MANROFFOPT"):
        env.pop(name, None)
    return env


def render_warnings(page):
    """What groff says about page while man -l formats it, as lintian asks it: empty when
    the page renders cleanly."""
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                            env=man_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, check=False)
    problems = result.stderr.strip()
    if result.returncode != 0 and not problems:
        problems = f"man -l ended with {result.returncode}"
    return problems


def render_text(page):
    """The page as a reader sees it, without hyphenation, so no option is split at a line end."""
    result = subprocess.run(["man", "--nh", "--nj", "-E", "UTF-8", "-l", page], env=man_environment(),
                            capture_output=True, text=True, check=True)
    return result.stdout


def help_options(help_text):
    """The options help_text lists. A value glued to its letter in upper case (-fADDRESS,
    -oX...) stands for the letter's option (-f, -o)."""
    options = set()
    for token in OPTION.findall(help_text):
        if not token.startswith("--") and token.startswith("-") and len(token) > 2 and token[2:].isupper():
            token = token[:2]
        options.add(token)
    return options


def appears(option, text):
    """Whether option stands in text as a word of its own; a single letter may be followed by
    its value (-fann@example.com)."""
    after = "" if re.fullmatch(r"-[A-Za-z]", option) else r"(?![A-Za-z0-9-])"
    return re.search(r"(?<![A-Za-z0-9-])" + re.escape(option) + after, text) is not None


def program_help(program):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "offscreen", "PARCELWICK_HEADLESS": "1"})
    result = subprocess.run([program, "--help"], env=env, capture_output=True, text=True, check=False, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{program} --help ended with {result.returncode}: {result.stderr}")
    return result.stdout


def main(man_dir, bin_dir):
    failures = []
    pages = sorted(name for name in os.listdir(man_dir) if re.fullmatch(r".+\.[1-8]", name))
    if len(pages) < len(PROGRAM_PAGES):
        failures.append(f"only {pages} in {man_dir}")
    for page in pages:
        warnings = render_warnings(os.path.join(man_dir, page))
        if warnings:
            failures.append(f"{page} renders with warnings:\n{warnings}")
    for program, page in PROGRAM_PAGES.items():
        options = help_options(program_help(os.path.join(bin_dir, program)))
        if not options:
            failures.append(f"{program} --help lists no option: the reading of it is broken")
        text = render_text(os.path.join(man_dir, page))
        missing = sorted(option for option in options if not appears(option, text))
        if missing:
            failures.append(f"{page} lacks what {program} --help lists: {' '.join(missing)}")
        print(f"{page}: {len(options)} options of --help found")
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
