"""Shared pieces of the Python tests that run the vekudfs tool (tests/tools, tests/reliability):
running it, making trees, scratch folders and file systems.

The tests find what they drive through environment variables that CTest sets:
  VEKUDFS_TOOL       the vekudfs binary
  VEKUDFS_E2E_DIR    tests/e2e (make_tree.py, readback.py)
  VEKUDFS_TEST_WORK  a scratch folder of the test's own
readback.py finds its probes through VEKUDFS_UDFREAD_DUMP and VEKUDFS_DVDREAD_CHECK.

Every run of the tool goes through vekudfs() or finished(), which fail the test when the tool died
of a signal or a sanitizer reported anything on its standard error, also on a run whose failure
the test expects: an error path that leaks is a fault all the same.
"""

import contextlib
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SECTOR = 2048
TOOL = os.environ.get("VEKUDFS_TOOL", "vekudfs")
E2E_DIR = os.environ.get("VEKUDFS_E2E_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
WORK = (os.environ.get("VEKUDFS_TEST_WORK")
        or os.path.join(tempfile.gettempdir(), "vekudfs-tool-tests-%d" % os.getpid()))

sys.path.insert(0, E2E_DIR)
import readback  # noqa: E402  (found through E2E_DIR)


# What a sanitizer build prints when it finds a fault; the tool's own exit status 1 would hide it.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehavior")


class ToolFault(AssertionError):
    """The tool died of a signal, hung or a sanitizer reported a fault: never an acceptable outcome."""


class Result:
    """A finished run: its status, and standard output and error as text (raw_stdout: the bytes,
    or None when standard output went elsewhere)."""

    def __init__(self, args, status, stdout, stderr):
        self.args = args
        self.status = status
        self.raw_stdout = stdout
        self.stdout = stdout.decode("utf-8", "surrogateescape") if stdout is not None else ""
        self.stderr = stderr.decode("utf-8", "surrogateescape") if stderr is not None else ""

    def __str__(self):
        return "vekudfs %s -> %s\n--- stdout\n%s--- stderr\n%s" % (
            " ".join(os.fsdecode(a) for a in self.args), self.status, self.stdout[-4000:], self.stderr[-8000:])


def argv_of(args, prefix=()):
    return list(prefix) + [TOOL] + [os.fsencode(a) if isinstance(a, str) else a for a in args]


def vekudfs(*args, prefix=(), cwd=None, env=None, input=None, stdout=subprocess.PIPE, timeout=3600):
    """Runs the tool to its end; returns a Result. prefix runs it under another program (setpriv ...);
    env holds variables set (or, with None, removed) on top of the test's environment; input is
    the bytes of its standard input, stdout where its standard output goes."""
    environment = None
    if env:
        environment = dict(os.environ)
        for name, value in env.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
    try:
        proc = subprocess.run(argv_of(args, prefix), input=input, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd,
                              env=environment, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise ToolFault("vekudfs %s hung for %d s" % (" ".join(os.fsdecode(a) for a in args), timeout)) from e
    return check_sound(Result(args, proc.returncode, proc.stdout, proc.stderr))


def finished(args, proc, stdout, stderr):
    """The Result of a tool started with subprocess.Popen (stderr=subprocess.PIPE) once it ended,
    checked as vekudfs() checks its runs."""
    return check_sound(Result(args, proc.returncode, stdout, stderr))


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
    """A tree from make_tree.py; dest must not exist yet or be empty."""
    command = [sys.executable, os.path.join(E2E_DIR, "make_tree.py"), shape, dest] + [str(o) for o in options]
    subprocess.run(command, check=True)
    return dest


def make_tree_command(shape, dest, *options):
    return " ".join(["make_tree.py", shape, dest] + [str(o) for o in options])


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fuse_missing():
    """Why a disc cannot be mounted here, or None when FUSE is there."""
    if not os.path.exists("/dev/fuse"):
        return "FUSE is not available: /dev/fuse is missing"
    if shutil.which("fusermount3") is None:
        return "FUSE is not available: fusermount3 is not installed"
    return None


@contextlib.contextmanager
def small_file_system(path, size):
    """A tmpfs of size (as mount's size= option, "600k") mounted on path for the block.

    Skips the test, saying why, when mounting is refused (not root, no tmpfs in a container);
    always unmounts, also when the block fails."""
    os.makedirs(path, exist_ok=True)
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if proc.returncode != 0:
        raise unittest.SkipTest("cannot mount a small tmpfs to fill up (%s): %s" % (
            "not root" if os.geteuid() != 0 else "mount refused", proc.stdout.decode(errors="replace").strip()))
    try:
        yield path
    finally:
        if subprocess.run(["umount", path]).returncode != 0:
            subprocess.run(["umount", "-l", path])


def free_bytes(path):
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


def allocated_bytes(path):
    return os.stat(path).st_blocks * 512


def as_nobody(test, tree):
    """A prefix that runs the tool as the user nobody, who then owns tree; skips the test when
    that cannot be done. Needed where a test relies on permissions, which root ignores."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        nobody = None
    if not setpriv or nobody is None:
        test.skipTest("running as root, and setpriv or the user nobody is missing to give up root's rights")
    for folder, dirs, files in os.walk(tree):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, nobody.pw_uid, nobody.pw_gid)
    prefix = (setpriv, "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups")
    probe = subprocess.run(argv_of(["--help"], prefix), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        test.skipTest("the tool cannot run as nobody here (a folder on its path is closed to it): "
                      + probe.stderr.decode(errors="replace").strip())
    return prefix


def kill_process_group(proc):
    """Ends a child started with start_new_session=True, and everything it started."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
