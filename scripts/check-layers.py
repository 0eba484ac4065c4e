#!/usr/bin/env python3
"""Fails when an include points up a layer, or when the system's own code
includes a Linux system header or a header of platform/linux/.

The layers, lowest first: platform, mapi (declarations only), foundation, ipc,
mail, broker, then client and tools. A file may include its own layer and the
ones below it. foundation/, ipc/, mail/ and broker/ see Linux only through the
Win32-named headers of platform/."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
RANK = {"platform": 0, "mapi": 1, "foundation": 1, "ipc": 2, "mail": 3, "broker": 4, "client": 5, "tools": 6}
RANK["text"] = -1  # the UTF-8/UTF-16 codec, below the platform layer
# foundation and mapi share a rank but must not know each other.
FORBIDDEN = {("foundation", "mapi"), ("mapi", "foundation")}
SYSTEM_CODE = {"foundation", "ipc", "mail", "broker"}
# The C and C++ standard headers the system's code may use; anything else in
# angle brackets (unistd.h, sys/..., linux/...) is the operating system's.
STANDARD = set("""
algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits clocale cmath
compare concepts condition_variable csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar
cwchar cwctype deque exception execution filesystem format forward_list fstream functional future initializer_list
iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource mutex new numbers
numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
span sstream stack stdexcept stop_token streambuf string string_view system_error thread tuple type_traits typeindex
typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main() -> int:
    faults = []
    for layer in RANK:
        for path in sorted((ROOT / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc"):
                continue
            relative = path.relative_to(ROOT)
            in_linux = relative.parts[:2] == ("platform", "linux")
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, target = match.groups()
                where = f"{relative}:{number}: {target}"
                if kind == '"':
                    top = target.split("/")[0]
                    if top in RANK and (RANK[top] > RANK[layer] or (layer, top) in FORBIDDEN):
                        faults.append(f"{where}: {layer}/ may not include {top}/ (a layer above or beside it)")
                    if layer in SYSTEM_CODE and target.startswith("platform/linux/"):
                        faults.append(f"{where}: the system's code uses platform/ headers, not platform/linux/")
                    if layer == "platform" and not in_linux and target.startswith("platform/linux/"):
                        faults.append(f"{where}: a public platform header may not show the Linux side")
                elif layer in SYSTEM_CODE and target not in STANDARD:
                    faults.append(f"{where}: the system's code may not include an operating-system header")
    for fault in faults:
        print(fault)
    print(f"layer check: {len(faults)} fault(s)" if faults else "layer check: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
