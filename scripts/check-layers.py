#!/usr/bin/env python3
"""Fails when an include points up a layer or sideways to a layer beside it,
when the system's own code includes a Linux system header or a header of
platform/linux/, or when text/ includes anything but the standard library.

    check-layers.py [ROOT]      (ROOT: the tree to check, this one by default)

The layers, lowest first, as RANK says. A file may include its own folder and
the folders of a lower rank; folders of one rank stand beside each other and
must not know each other. provider/, client/ and tools/ are ranked inside too
(ROOMS), by the same rule: a room of a folder may include its own room and the
rooms below it."""
import pathlib
import re
import sys

RANK = {
    "text": 0,  # the UTF codecs: the standard library and nothing of the house
    "platform": 1,
    "mapi": 2,  # MAPI declarations only
    "foundation": 2,
    "ipc": 3,
    "provider": 3,  # mapi32.so, the library of another program: mapi/ and text/ only
    "mail": 4,
    "broker": 5,
    "client": 6,
    "tools": 7,
}
ROOMS = {
    "provider": {
        # process/ (the launcher) stands beside base/ and so uses no other
        # room: the client links it in alone.
        "base": 0,
        "process": 0,
        "mime": 2,
        "store": 3,
        "send": 4,
        "compose": 4,
        "contacts": 5,
        "profile": 6,
        "mapi": 7,
    },
    # "" is client/ itself, the client of the broker's pipe; include/ is the
    # installed API (included as postern/...); library/ joins the two.
    "client": {"": 0, "include": 0, "library": 1},
    # policy/ serves the policy pipe that portal/ and send/ share.
    "tools": {"policy": 0, "client": 1, "dialog": 1, "portal": 1, "queue": 1, "send": 1},
}
# The installed headers of the client library are included as postern/...
ALIASES = {"postern": ("client", "include")}
# Rooms installed for programs outside the tree: they include only each other.
INSTALLED = {("client", "include")}
SYSTEM_CODE = {"foundation", "ipc", "mail", "broker"}
# Pairs that rank alone would allow. The provider is loaded by the broker
# through MAPI and built into another program: it and the system's code never
# include each other, and it reaches Linux through libraries of its own, not
# the platform layer. The client is linked into viewers and talks to the broker
# over its pipe, never to the provider.
FORBIDDEN = {("provider", layer) for layer in SYSTEM_CODE | {"platform"}}
FORBIDDEN |= {(layer, "provider") for layer in SYSTEM_CODE | {"client"}}
# Except the launcher: the client starts its broker with it.
EXCEPTIONS = {("client", "provider", "process")}
# Folders whose angle-bracket includes must be the C and C++ standard headers.
STANDARD_ONLY = SYSTEM_CODE | {"text"}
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
SOURCES = (".h", ".hpp", ".cpp", ".inc")


def room_of(parts):
    """The room of a path inside a layer (the parts after the layer's name):
    its first folder, or "" for a file directly in the layer."""
    return parts[0] if len(parts) > 1 else ""


def place_of_include(target):
    """(layer, room) of a quoted include, or None when it is not of the house."""
    parts = target.split("/")
    if parts[0] in ALIASES:
        return ALIASES[parts[0]]
    if parts[0] not in RANK:
        return None
    room = room_of(parts[1:]) if parts[0] in ROOMS else None
    return parts[0], room


def folder(layer, room):
    return f"{layer}/{room}/" if room else f"{layer}/"


def rank_faults(layer, room, top, target_room):
    """Why (layer, room) may not include (top, target_room); empty when it may."""
    if (layer, top, target_room) in EXCEPTIONS:
        return []
    if (layer, top) in FORBIDDEN:
        return [f"{layer}/ may not include {top}/"]
    if top != layer:
        if RANK[top] > RANK[layer]:
            return [f"{layer}/ may not include {top}/ (a layer above it)"]
        if RANK[top] == RANK[layer]:
            return [f"{layer}/ may not include {top}/ (a layer beside it)"]
        return []
    if room is None or target_room == room:
        return []
    rooms = ROOMS[layer]
    if target_room not in rooms:
        return [f"{folder(layer, target_room)} has no rank in ROOMS"]
    if rooms[target_room] > rooms[room]:
        return [f"{folder(layer, room)} may not include {folder(layer, target_room)} (a room above it)"]
    if rooms[target_room] == rooms[room]:
        return [f"{folder(layer, room)} may not include {folder(layer, target_room)} (a room beside it)"]
    return []


def file_faults(root, path):
    relative = path.relative_to(root)
    layer = relative.parts[0]
    room = room_of(relative.parts[1:]) if layer in ROOMS else None
    if room is not None and room not in ROOMS[layer]:
        return [f"{relative}: {folder(layer, room)} has no rank in ROOMS"]
    in_linux = relative.parts[:2] == ("platform", "linux")
    faults = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        kind, target = match.groups()
        where = f"{relative}:{number}: {target}"
        if kind == "<":
            if layer in STANDARD_ONLY and target not in STANDARD:
                owner = "text/" if layer == "text" else "the system's code"
                faults.append(f"{where}: {owner} may not include an operating-system header")
            continue
        place = place_of_include(target)
        if (layer, room) in INSTALLED and place != (layer, room):
            faults.append(f"{where}: the installed {folder(layer, room)} may include only its own headers")
        elif place is not None:
            faults += [f"{where}: {why}" for why in rank_faults(layer, room, *place)]
        if layer in SYSTEM_CODE and target.startswith("platform/linux/"):
            faults.append(f"{where}: the system's code uses platform/ headers, not platform/linux/")
        if layer == "platform" and not in_linux and target.startswith("platform/linux/"):
            faults.append(f"{where}: a public platform header may not show the Linux side")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    faults = []
    for layer in RANK:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in SOURCES and path.is_file():
                faults += file_faults(root, path)
    for fault in faults:
        print(fault)
    print(f"layer check: {len(faults)} fault(s)" if faults else "layer check: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
