#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its folder may not use.

The allowed dependencies are the ones the build declares; there is no second table. Every
CMakeLists.txt under the source root is read for its targets (add_library, add_executable,
kalvune_test) and the project libraries each one links (target_link_libraries, kalvune_test's
LIBS). A folder may include its own headers and those of every folder whose libraries its own
libraries reach through their links: the folders below it along the arrows of the build graph.

  * A non-test source may use what the folder's product libraries reach. Libraries whose name
    holds "test" (kalvune_testing, test modules, test databases) are test-only and do not count.
  * A test source (its name holds "test": foo_test.cc, foo_test_support.h, test_module.cc), and
    every source of a folder that has only test-only libraries (tests/support), may use what any
    target of its folder reaches: the test-support library, and the suite's stand-ins where the
    tests link them in order to register them.
  * benchmarks/ and fuzz/ hold only executables above every layer and are not checked.

Prints each offending line as FILE:LINE: text, and exits with status 1 if there is one.

  scripts/check_layers.py [SOURCE_ROOT]
"""

import pathlib
import re
import sys

UNCHECKED = {"benchmarks", "fuzz"}
SOURCE_SUFFIXES = {".h", ".cc"}
PROJECT_LIBRARY = re.compile(r"^(kalvune_\w+|Kalvune)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CALL = re.compile(r"\b(add_library|add_executable|kalvune_test|target_link_libraries)\s*\(([^)]*)\)",
                  re.S)


def is_test_name(name):
    return "test" in name


class BuildGraph:
    """The project's targets, the folder of each, and the project libraries each links."""

    def __init__(self, root):
        self.folder_of = {}  # target -> folder (relative path)
        self.links = {}  # target -> set of linked project targets
        self.targets_in = {}  # folder -> set of targets defined there
        for cmake_file in sorted(root.rglob("CMakeLists.txt")):
            folder = cmake_file.parent.relative_to(root).as_posix()
            if folder.startswith("build"):
                continue
            self._read(folder, re.sub(r"#[^\n]*", "", cmake_file.read_text()))

    def _read(self, folder, text):
        for command, arguments in CALL.findall(text):
            words = arguments.split()
            if not words:
                continue
            target = words[0]
            if command != "target_link_libraries":
                self.folder_of[target] = folder
                self.targets_in.setdefault(folder, set()).add(target)
            self.links.setdefault(target, set()).update(
                word for word in words[1:] if PROJECT_LIBRARY.match(word))

    def reachable_folders(self, targets):
        seen, stack = set(), list(targets)
        while stack:
            target = stack.pop()
            if target in seen:
                continue
            seen.add(target)
            stack.extend(self.links.get(target, ()))
        return {self.folder_of[target] for target in seen if target in self.folder_of}


def header_folder(header, folders):
    """The longest folder of the tree that holds the included header, or None."""
    parts = header.split("/")[:-1]
    for length in range(len(parts), 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in folders:
            return candidate
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent)
    graph = BuildGraph(root)
    folders = set(graph.targets_in)
    failures = 0
    for folder in sorted(folders):
        if folder == "." or folder.split("/")[0] in UNCHECKED:
            continue
        targets = graph.targets_in[folder]
        libraries = {t for t in targets if t in graph.links and not is_test_name(t)}
        product = graph.reachable_folders(libraries) | {folder}
        tests = graph.reachable_folders(targets) | {folder}
        for source in sorted((root / folder).iterdir()):
            if source.suffix not in SOURCE_SUFFIXES:
                continue
            allowed = tests if is_test_name(source.name) or not libraries else product
            for number, line in enumerate(source.read_text().splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                used = header_folder(match.group(1), folders)
                if used is not None and used not in allowed:
                    print(f"{folder}/{source.name}:{number}: {line.strip()}"
                          f"  ({folder} may not use {used})")
                    failures += 1
    if failures:
        print(f"check_layers: {failures} include(s) against the declared dependencies; link the "
              "library in CMake if the use is meant, or move the code down", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
