#!/usr/bin/env python3
"""Starts a program for WebKitWebDriver; records when it started and its exit code.

The program is VD_E2E_PROGRAM, or the first argument when it reads --vd-program=<path>.
VD_E2E_STATUS names the file that receives the exit code; <that>.start gets the start time and
<that>.pid the program's process id.
"""
import os
import subprocess
import sys
import time

args = sys.argv[1:]
program = os.environ.get("VD_E2E_PROGRAM")
if args and args[0].startswith("--vd-program="):
    program = args.pop(0).split("=", 1)[1]
status_file = os.environ.get("VD_E2E_STATUS")


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


if status_file:
    write(status_file + ".start", repr(time.time()))
child = subprocess.Popen([program] + args)
if status_file:
    write(status_file + ".pid", str(child.pid))
code = child.wait()
if status_file:
    write(status_file, str(code))
sys.exit(code)
