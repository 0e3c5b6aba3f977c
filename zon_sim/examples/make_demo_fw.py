#!/usr/bin/env python3
"""Writes the simulator's example firmware image and its listing.

demo_fw.bin is a small made-up image: a vector table, a code area filled
with a fixed instruction pattern, a banner string and the initial values of
the data section. demo_fw.lst is its listing, with the symbol table rows the
simulator reads (address, flags, section, size, name) and a short
disassembly part that readers must skip. Run it from this directory:
    python3 make_demo_fw.py
"""
import struct

IMAGE_SIZE = 6 * 1024
SRAM_BASE = 0x00040000
STACK_TOP = SRAM_BASE + 0x8000

# (name, address, size, binding): functions in .text, within the 0x100-0x3ff
# window where the simulated core runs.
FUNCTIONS = [
    ("Reset_Handler", 0x100, 0x40, "g"),
    ("SystemInit", 0x140, 0x40, "g"),
    ("main", 0x180, 0x120, "g"),
    ("led_toggle", 0x2A0, 0x30, "g"),
    ("uart_putc", 0x2D0, 0x30, "g"),
    ("delay_ms", 0x300, 0x40, "l"),
    ("timer_isr", 0x340, 0xC0, "g"),
]

# (name, address, size, section, binding, initial bytes)
OBJECTS = [
    ("g_counter", SRAM_BASE + 0x00, 4, ".data", "g", struct.pack("<I", 0x2A)),
    ("g_led_period", SRAM_BASE + 0x04, 2, ".data", "g", struct.pack("<H", 500)),
    ("g_led_state", SRAM_BASE + 0x06, 1, ".data", "g", b"\x01"),
    ("s_retries", SRAM_BASE + 0x07, 1, ".data", "l", b"\x03"),
    ("g_rx_buf", SRAM_BASE + 0x08, 16, ".bss", "g", None),
    ("g_tick", SRAM_BASE + 0x18, 4, ".bss", "g", None),
    ("g_uptime_us", SRAM_BASE + 0x20, 8, ".bss", "g", None),
    ("g_mode", SRAM_BASE + 0x28, 3, ".bss", "g", None),
]

BANNER = b"zon simulator demo firmware 1.0\x00"
RODATA_AT = 0x400
DATA_INIT_AT = 0x440


def build_image():
    image = bytearray(b"\xff" * IMAGE_SIZE)
    vectors = [STACK_TOP, 0x100] + [0x340] * 14
    image[0:64] = struct.pack("<16I", *vectors)
    # Code area: a fixed made-up byte pattern standing in for instructions.
    pattern = bytes.fromhex("a55a3cc30ff09669e11e")
    for at in range(0x100, 0x400, len(pattern)):
        chunk = pattern[: min(len(pattern), 0x400 - at)]
        image[at : at + len(chunk)] = chunk
    image[RODATA_AT : RODATA_AT + len(BANNER)] = BANNER
    at = DATA_INIT_AT
    for _, _, size, section, _, initial in OBJECTS:
        if section == ".data":
            image[at : at + size] = initial
            at += size
    return bytes(image)


def listing_text():
    rows = [
        "",
        "demo_fw.elf:     file format elf32-little",
        "",
        "SYMBOL TABLE:",
        "00000000 l    d  .text\t00000000 .text",
        "00000400 l    d  .rodata\t00000000 .rodata",
        f"{SRAM_BASE:08x} l    d  .data\t00000000 .data",
        f"{SRAM_BASE + 8:08x} l    d  .bss\t00000000 .bss",
        "00000000 l    df *ABS*\t00000000 demo.c",
    ]
    for name, address, size, binding in FUNCTIONS:
        rows.append(f"{address:08x} {binding}     F .text\t{size:08x} {name}")
    rows.append(f"{RODATA_AT:08x} l     O .rodata\t{len(BANNER):08x} banner")
    for name, address, size, section, binding, _ in OBJECTS:
        rows.append(f"{address:08x} {binding}     O {section}\t{size:08x} {name}")
    rows.append(f"{STACK_TOP:08x} g       *ABS*\t00000000 _estack")
    rows += [
        "",
        "",
        "Disassembly of section .text:",
        "",
        "00000100 <Reset_Handler>:",
        " 100:\ta55a      \tnop",
        " 102:\t3cc3      \tload\tr3, [pc, 8]\t; (10c <Reset_Handler+0xc>)",
        " 104:\t0ff0      \tload\tr0, [r3]",
        " 106:\t9669      \tadd\tr0, 1",
        " 108:\te11e      \tstore\tr0, [r3]",
        " 10a:\ta55a      \tjump\t10a <Reset_Handler+0xa>",
        "",
    ]
    return "\n".join(rows)


def main():
    with open("demo_fw.bin", "wb") as out:
        out.write(build_image())
    with open("demo_fw.lst", "w", encoding="ascii") as out:
        out.write(listing_text())


if __name__ == "__main__":
    main()
