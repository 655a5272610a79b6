#!/usr/bin/env python3
"""Checks the version resource of shipped i686 binaries: the fixed file and product version equal the project
version, the file type says DLL or program as the file is one, and the US English string table names the
company, the product, the file's description, its file name and the version in text.

usage: check_version.py VERSION COMPANY PRODUCT BINARY|DESCRIPTION...
"""
import os
import sys

import pefile

VFT_APP = 1
VFT_DLL = 2
STRING_TABLE = "040904b0"


def version_faults(path, version, company, product, description):
    pe = pefile.PE(path)
    faults = []
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        faults.append("not an i686 binary")
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return faults + ["no version resource"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in version.split("."))
    numbers = ((major << 16) | minor, patch << 16)
    if (fixed.FileVersionMS, fixed.FileVersionLS) != numbers:
        faults.append(f"file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x} is not {version}")
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != numbers:
        faults.append(f"product version {fixed.ProductVersionMS:#x}.{fixed.ProductVersionLS:#x} is not {version}")
    is_dll = pe.FILE_HEADER.IMAGE_FILE_DLL
    if fixed.FileType != (VFT_DLL if is_dll else VFT_APP):
        faults.append(f"file type {fixed.FileType} for a {'DLL' if is_dll else 'program'}")

    tables = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode().lower()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    strings = tables.get(STRING_TABLE)
    if strings is None:
        return faults + [f"no string table {STRING_TABLE} (found {sorted(tables)})"]
    expected = {
        "CompanyName": company,
        "ProductName": product,
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": os.path.basename(path),
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            faults.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    return faults


def main():
    version, company, product, rows = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    status = 0
    for row in rows:
        path, description = row.split("|", 1)
        faults = version_faults(path, version, company, product, description)
        for fault in faults:
            print(f"FAULT: {os.path.basename(path)}: {fault}")
        if faults:
            status = 1
        else:
            print(f"{os.path.basename(path)}: version {version}, {description!r}")
    return status


if __name__ == "__main__":
    sys.exit(main())
