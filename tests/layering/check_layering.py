#!/usr/bin/env python3
"""Fails when a module of src/ includes or links a module that comes after it in VANTOR_MODULES,
or includes a header that says it is not for use outside its own folder; when a module's tests
sit inside another module's test folder instead of tests/<module>/; and when a status check is
written out instead of using the one helper of src/http/status.h."""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# "not for use outside shell/gtk" or "not for use outside vantor::context"
PRIVATE = re.compile(r"not for use outside (?:vantor::)?([\w/]+)", re.I)
LINK_CALL = re.compile(r"\b(vantor_module|target_link_libraries)\s*\(([^)]*)\)", re.S)
TARGET = re.compile(r"\bvantor(?:::|_)(\w+)")


def module_of_target(name, order):
    """vantor::shell_fake and vantor_app_gtk belong to shell and app."""
    best = None
    for m in order:
        if name == m or name.startswith(m + "_"):
            if best is None or len(m) > len(best):
                best = m
    return best


def private_headers(src):
    """Header path (as included) -> the folder it is private to."""
    out = {}
    for header in src.rglob("*.h"):
        opening = []
        for line in header.read_text(errors="replace").splitlines():
            if not line.startswith("//"):
                break
            opening.append(line[2:])
        found = PRIVATE.search(" ".join(opening))
        if found:
            out[header.relative_to(src).as_posix()] = found.group(1).rstrip("/.")
    return out


def include_faults(src, order, private):
    faults = []
    rank = {m: i for i, m in enumerate(order)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        own = rel.split("/")[0]
        if own not in rank:
            faults.append(f"src/{rel}: folder {own} is not in the module list")
            continue
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            home = private.get(target)
            if home is not None and not (rel + "/").startswith(home + "/") and rel.split("/")[0] != home:
                faults.append(f"src/{rel}:{line}: includes {target}, which is private to {home}")
            other = target.split("/")[0]
            if other in rank and rank[other] > rank[own]:
                faults.append(f"src/{rel}:{line}: module {own} includes {target} of the later module {other}")
    return faults


def link_faults(src, order):
    faults = []
    rank = {m: i for i, m in enumerate(order)}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        rel = cmake.relative_to(src).as_posix()
        text = re.sub(r"#.*", "", cmake.read_text(errors="replace"))
        # Programs (probes, tools, the client) stand above every module.
        programs = set(re.findall(r"\badd_executable\s*\(\s*([\w-]+)", text))
        for call in LINK_CALL.finditer(text):
            kind, args = call.group(1), call.group(2).split()
            if not args or args[0] in programs:
                continue
            owner_name = args[0] if kind == "vantor_module" else TARGET.match(args[0])
            if owner_name is None:
                continue
            owner = module_of_target(owner_name if isinstance(owner_name, str) else owner_name.group(1), order)
            if owner is None:
                continue
            for arg in args[1:]:
                dep = TARGET.fullmatch(arg)
                if not dep:
                    continue
                other = module_of_target(dep.group(1), order)
                if other is not None and rank[other] > rank[owner]:
                    faults.append(f"src/{rel}: {args[0]} links {arg} of the later module {other}")
    return faults


# "status < 200 || status > 299", "x.status() >= 200 && x.status() <= 299"
INLINE_2XX = re.compile(
    r"([\w.>()-]*status\b(?:\(\))?)\s*(?:<\s*200\s*\|\|\s*\1\s*>\s*299|>=\s*200\s*&&\s*\1\s*<=\s*299)")


def status_check_faults(src):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        if rel == "http/status.h":
            continue
        text = path.read_text(errors="replace")
        for match in INLINE_2XX.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            faults.append(f"src/{rel}:{line}: a 2xx check written out; use http::is_2xx (http/status.h)")
    return faults


def test_folder_faults(tests, order):
    """An area of tests/<module>/ whose binary is another module's own (vantor_test(<other>))."""
    faults = []
    modules = set(order)
    for cmake in sorted(tests.glob("*/*/CMakeLists.txt")):
        owner = cmake.parent.parent.name
        for name in re.findall(r"\bvantor_test\s*\(\s*(\w+)", cmake.read_text(errors="replace")):
            if owner in modules and name in modules and name != owner:
                rel = cmake.parent.relative_to(tests).as_posix()
                faults.append(f"tests/{rel}: the tests of src/{name} belong in tests/{name}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the checkout's root")
    parser.add_argument("--modules", required=True, help="VANTOR_MODULES, separated by ';' or blanks")
    args = parser.parse_args()
    src = pathlib.Path(args.source) / "src"
    order = [m for m in re.split(r"[;\s]+", args.modules) if m]
    faults = include_faults(src, order, private_headers(src)) + link_faults(src, order)
    faults += status_check_faults(src) + test_folder_faults(pathlib.Path(args.source) / "tests", order)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s); the module order is: {' '.join(order)}")
        return 1
    print("module order holds: " + " ".join(order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
