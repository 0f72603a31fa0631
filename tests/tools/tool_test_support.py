"""Shared pieces of the vekudfs tool's end-to-end tests.

The tests find what they drive through environment variables that CTest sets:
  VEKUDFS_TOOL       the vekudfs binary
  VEKUDFS_E2E_DIR    tests/e2e (make_tree.py, readback.py)
  VEKUDFS_TEST_WORK  a scratch folder of the test's own
readback.py finds its probes through VEKUDFS_UDFREAD_DUMP and VEKUDFS_DVDREAD_CHECK.
"""

import os
import shutil
import subprocess
import sys

TOOL = os.environ.get("VEKUDFS_TOOL", "vekudfs")
E2E_DIR = os.environ.get("VEKUDFS_E2E_DIR", os.path.join(os.path.dirname(__file__), "..", "e2e"))
WORK = os.environ.get("VEKUDFS_TEST_WORK") or os.path.join("/tmp", "vekudfs-tool-tests-%d" % os.getpid())

sys.path.insert(0, E2E_DIR)
import readback  # noqa: E402  (found through E2E_DIR)


# What a sanitizer build prints when it finds a fault; the tool's own exit status 1 would hide it.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: UndefinedBehavior")


class ToolFault(AssertionError):
    """The tool died of a signal or a sanitizer reported a fault: never an acceptable outcome."""


class Result:
    def __init__(self, args, proc):
        self.args = args
        self.status = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "surrogateescape")
        self.stderr = proc.stderr.decode("utf-8", "surrogateescape")

    def __str__(self):
        return "vekudfs %s -> %d\n--- stdout\n%s--- stderr\n%s" % (
            " ".join(os.fsdecode(a) for a in self.args), self.status, self.stdout[-4000:], self.stderr)


def vekudfs(*args, prefix=(), cwd=None, env=None):
    """Runs the tool; returns a Result. prefix runs it under another program (setpriv ...); env holds
    variables set (or, with None, removed) on top of the test's environment."""
    argv = list(prefix) + [TOOL] + [os.fsencode(a) if isinstance(a, str) else a for a in args]
    environment = None
    if env:
        environment = dict(os.environ)
        for name, value in env.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, env=environment,
                          timeout=3600)
    return check_sound(Result(args, proc))


def check_sound(result):
    """Raises ToolFault when the run died of a signal or a sanitizer reported something."""
    if result.status < 0 or result.status >= 128:
        raise ToolFault("the tool died (status %d)\n%s" % (result.status, result))
    for report in SANITIZER_REPORTS:
        if report in result.stderr:
            raise ToolFault("a sanitizer reported a fault\n%s" % result)
    return result


def fresh_folder(*parts):
    path = os.path.join(WORK, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def make_tree(shape, dest, *options):
    """A tree from make_tree.py; dest must not exist yet."""
    subprocess.run([sys.executable, os.path.join(E2E_DIR, "make_tree.py"), shape, dest] + list(options),
                   check=True)
    return dest


def fuse_missing():
    """Why a disc cannot be mounted here, or None when FUSE is there."""
    if not os.path.exists("/dev/fuse"):
        return "FUSE is not available: /dev/fuse is missing"
    if shutil.which("fusermount3") is None:
        return "FUSE is not available: fusermount3 is not installed"
    return None
