#!/usr/bin/env python3
"""Prints the export and import tables of a PE file (DLL or EXE), one entry a line:

    machine <hex>
    export <name>
    import <dll> <function>        (or <dll> #<ordinal>)
    delay-import <dll> <function>

The tables are read from the file itself, so that what a check sees does not
depend on one binutils version's text. Exits 1 with a message on a file that is
not a well-formed PE image.
"""
import struct
import sys


class BadImage(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise BadImage("no MZ header")
        (pe,) = self.unpack("<I", 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise BadImage("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = self.unpack("<HHIIIHH", pe + 4)
        optional = pe + 24
        (magic,) = self.unpack("<H", optional)
        if magic == 0x20B:  # PE32+
            self.wide, count_at = True, optional + 108
        elif magic == 0x10B:  # PE32
            self.wide, count_at = False, optional + 92
        else:
            raise BadImage("unknown optional header magic 0x%x" % magic)
        (count,) = self.unpack("<I", count_at)
        self.directories = [self.unpack("<II", count_at + 4 + 8 * i) for i in range(min(count, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            virtual_size, address, raw_size, raw_at = self.unpack("<IIII", table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_at, raw_size))

    def unpack(self, layout, at):
        size = struct.calcsize(layout)
        if at < 0 or at + size > len(self.data):
            raise BadImage("structure at 0x%x runs past the end of the file" % at)
        return struct.unpack_from(layout, self.data, at)

    def offset(self, rva):
        for address, size, raw_at, raw_size in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise BadImage("RVA 0x%x lies in a section's uninitialised part" % rva)
                return raw_at + rva - address
        raise BadImage("RVA 0x%x lies in no section" % rva)

    def read(self, layout, rva):
        return self.unpack(layout, self.offset(rva))

    def text(self, rva):
        at = self.offset(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise BadImage("unterminated name at RVA 0x%x" % rva)
        return self.data[at:end].decode("ascii", "replace")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        rva, size = self.directory(0)
        if rva == 0 or size == 0:
            return []
        (names_count,) = self.read("<I", rva + 24)
        (names_rva,) = self.read("<I", rva + 32)
        return [self.text(self.read("<I", names_rva + 4 * i)[0]) for i in range(names_count)]

    def thunk_names(self, rva):
        step, layout, ordinal_bit = (8, "<Q", 1 << 63) if self.wide else (4, "<I", 1 << 31)
        names = []
        while True:
            (entry,) = self.read(layout, rva)
            if entry == 0:
                return names
            if entry & ordinal_bit:
                names.append("#%d" % (entry & 0xFFFF))
            else:
                names.append(self.text((entry & 0x7FFFFFFF) + 2))  # past the hint
            rva += step

    def imports(self):
        rva, size = self.directory(1)
        rows = []
        while rva and size:
            lookup, _, _, name, address = self.read("<IIIII", rva)
            if lookup == 0 and name == 0 and address == 0:
                break
            dll = self.text(name)
            rows += [(dll, f) for f in self.thunk_names(lookup or address)]
            rva += 20
        return rows

    def delay_imports(self):
        rva, size = self.directory(13)
        rows = []
        while rva and size:
            attributes, name, _, _, names = self.read("<IIIII", rva)
            if name == 0:
                break
            # Version 1 descriptors hold RVAs; the old form held addresses.
            if not attributes & 1:
                raise BadImage("delay-load descriptor of the old form (addresses, not RVAs)")
            dll = self.text(name)
            rows += [(dll, f) for f in self.thunk_names(names)]
            rva += 32
        return rows


def main(path):
    with open(path, "rb") as f:
        image = Image(f.read())
    print("machine %04x" % image.machine)
    for name in image.exports():
        print("export %s" % name)
    for dll, function in image.imports():
        print("import %s %s" % (dll, function))
    for dll, function in image.delay_imports():
        print("delay-import %s %s" % (dll, function))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pe_tables.py FILE")
    try:
        main(sys.argv[1])
    except (BadImage, OSError) as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
