#!/usr/bin/env python3
"""vekudfs export: streams and checksums, and what it refuses to read or write.

    export_command_test.py [ExportCommand.test_name ...]

Run by CTest, one test per method; see tool_test_support.py for the environment it needs.
"""

import hashlib
import os
import pty
import pwd
import stat
import subprocess
import threading
import unittest

from tool_test_support import Result, TOOL, check_sound, finished, fresh_folder, read, vekudfs, write

SECTOR = 2048


def dead_pid():
    """The process id of a process that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class ExportCommand(unittest.TestCase):
    def setUp(self):
        self.work = fresh_folder("export", self.id().rsplit(".", 1)[-1])
        self.src = os.path.join(self.work, "src")
        write(os.path.join(self.src, "a.txt"), b"alpha\n")
        write(os.path.join(self.src, "sub", "b.bin"), os.urandom(5000))
        self.big = write(os.path.join(self.src, "big.bin"), os.urandom(8 << 20))
        self.out = os.path.join(self.src, "_vek")
        # A small medium: the image of a DVD is 4.7 GB, nearly all zeros, and a stream carries every byte.
        result = vekudfs("build", self.src, "--media", "20000", "--quiet")
        self.assertEqual(result.status, 0, str(result))
        self.image = os.path.join(self.work, "disc.iso")

    def assertFails(self, result, *pieces):
        self.assertEqual(result.status, 1, str(result))
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))
        self.assertNotIn("Exported:", result.stdout + result.stderr, str(result))

    def export_file(self):
        result = vekudfs("export", self.out, self.image, "--quiet")
        self.assertEqual(result.status, 0, str(result))
        return read(self.image)

    def first_sector_of(self, name):
        for line in read(os.path.join(self.out, "udfs.map")).decode().splitlines():
            fields = line.split(" ")
            if fields[0] == "file" and fields[1] == name:
                return int(fields[2])
        self.fail("%s is not in the registration" % name)

    # ---- streams and checksums ------------------------------------------------------------

    def test_standard_output_and_checksums(self):
        exported = self.export_file()
        sha256 = hashlib.sha256(exported).hexdigest()
        md5 = hashlib.md5(exported).hexdigest()

        # Standard output carries the image alone; what is said goes to standard error.
        result = vekudfs("export", self.out, "-", "--sha256", "--md5", timeout=600)
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(result.raw_stdout, exported)
        self.assertEqual(result.stderr, "%s  -\n%s  -\n" % (sha256, md5))

        piped = subprocess.run("'%s' export '%s' - | sha256sum" % (TOOL, self.out), shell=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, timeout=600)
        check_sound(Result(["export", self.out, "-"], 0, None, piped.stderr))
        self.assertEqual(piped.stdout.decode().split()[0], sha256)

        # /dev/stdout is standard output too, also when that is a regular file.
        redirected = os.path.join(self.work, "redirected.iso")
        with open(redirected, "wb") as f:
            result = vekudfs("export", self.out, "/dev/stdout", stdout=f, timeout=600)
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(read(redirected), exported)
        os.remove(redirected)

        # After an export to a file: on standard output, as sha256sum -c reads them.
        for extra in ((), ("--no-sync",)):
            result = vekudfs("export", self.out, self.image, "--force", "--sha256", "--md5", "--quiet", *extra)
            self.assertEqual(result.status, 0, str(result))
            self.assertEqual(result.stdout, "%s  %s\n%s  %s\n" % (sha256, self.image, md5, self.image))
            self.assertEqual(read(self.image), exported)
        check = subprocess.run(["sha256sum", "-c"], input=result.stdout.split("\n")[0].encode() + b"\n",
                               stdout=subprocess.PIPE, timeout=600)
        self.assertEqual(check.returncode, 0, check.stdout)

    def test_fifo_is_written_as_a_stream(self):
        exported = self.export_file()
        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)
        cmp = subprocess.Popen(["cmp", fifo, self.image])
        result = vekudfs("export", self.out, fifo, "--sha256")
        self.assertEqual(cmp.wait(timeout=600), 0)
        self.assertEqual(result.status, 0, str(result))
        self.assertIn("Exported:      %s (written as a stream)" % fifo, result.stdout)
        self.assertIn(hashlib.sha256(exported).hexdigest() + "  " + fifo, result.stdout)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(sorted(os.listdir(self.work)), ["disc.iso", "fifo", "src"])

    def test_standard_output_on_a_terminal_is_refused(self):
        leader, follower = pty.openpty()
        result = vekudfs("export", self.out, "-", stdout=follower, timeout=600)
        os.close(follower)
        os.set_blocking(leader, False)
        try:
            shown = os.read(leader, 65536)
        except OSError:  # nothing waiting: EAGAIN, or EIO once the last writer closed the terminal
            shown = b""
        os.close(leader)
        self.assertEqual(result.status, 1, str(result))
        self.assertIn("refusing to write the image to the terminal", result.stderr)
        self.assertEqual(shown, b"")

    def test_source_changed_while_it_is_streamed(self):
        # Read the stream until it is well inside big.bin, change the file, read the rest.
        inside = self.first_sector_of("big.bin") * SECTOR + (1 << 20)
        proc = subprocess.Popen([TOOL, "export", self.out, "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        head = 0
        while head < inside:
            chunk = proc.stdout.read(min(65536, inside - head))
            self.assertTrue(chunk, "the stream ended early")
            head += len(chunk)
        os.utime(self.big, ns=(0, 1000000000))
        rest, said = proc.communicate(timeout=600)
        said = finished(["export", self.out, "-"], proc, rest, said).stderr
        self.assertEqual(proc.returncode, 1, said)
        self.assertIn("the source file '%s' changed while the image was written" % self.big, said)
        self.assertIn("the image written to 'standard output' is incomplete, do not use it", said)
        # The stream stops at the check: what follows big.bin is never sent.
        end_of_big = self.first_sector_of("big.bin") * SECTOR + (8 << 20)
        self.assertLessEqual(head + len(rest), end_of_big)

    # ---- what is refused ------------------------------------------------------------------

    def test_another_users_folder_is_refused_unless_trusted(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give a folder to another user")
        nobody = pwd.getpwnam("nobody")
        exported = self.export_file()
        os.remove(self.image)
        for owned in (self.out, os.path.join(self.out, "udfs.map")):
            os.chown(owned, nobody.pw_uid, nobody.pw_gid)
            result = vekudfs("export", self.out, self.image)
            self.assertFails(result, "refusing to read the disc in '%s'" % self.out, "belongs to 'nobody'",
                             "not to 'root'", "--trust-folder")
            self.assertFalse(os.path.exists(self.image))
            mount = vekudfs("mount", self.out, os.path.join(self.work, "no-such-mount-point"))
            self.assertFails(mount, "refusing to read the disc in '%s'" % self.out, "--trust-folder")

            result = vekudfs("export", self.out, self.image, "--trust-folder", "--quiet")
            self.assertEqual(result.status, 0, str(result))
            self.assertEqual(read(self.image), exported)
            os.remove(self.image)
            os.chown(owned, 0, 0)

    def test_registration_numbers_are_bounded(self):
        map_path = os.path.join(self.out, "udfs.map")
        lines = read(map_path).decode().split("\n")
        sectors = int(lines[1].split(" ")[1])
        # Its byte size would wrap around to the disc's own.
        lines[1] = "disc-sectors %d" % ((1 << 53) + sectors)
        write(map_path, "\n".join(lines).encode())
        for command in (("export", self.out, self.image), ("mount", self.out, self.work)):
            result = vekudfs(*command)
            self.assertFails(result, "udfs.map: line 2: the disc size", "is larger than any medium")
        self.assertFalse(os.path.exists(self.image))

    def test_temporary_files_of_killed_builds_are_removed(self):
        stale = os.path.join(self.out, ".udfs.map.tmp-%d-0" % dead_pid())
        alive = os.path.join(self.out, ".udfs.map.tmp-%d-0" % os.getpid())
        for command in (("export", self.out, self.image, "--force", "--quiet"),
                        ("build", self.src, "--media", "20000", "--quiet")):
            write(stale, b"half a registration")
            write(alive, b"being written")
            result = vekudfs(*command)
            self.assertEqual(result.status, 0, str(result))
            self.assertFalse(os.path.exists(stale), command[0])
            self.assertTrue(os.path.exists(alive), command[0])

    def test_image_onto_the_lock_file_is_refused(self):
        lock = os.path.join(self.out, ".vekudfs.lock")
        before = read(lock)
        result = vekudfs("export", self.out, lock, "--force")
        self.assertFails(result, "refusing to write the image onto '%s'" % lock)
        self.assertEqual(read(lock), before)

    def test_image_is_no_more_readable_than_its_sources(self):
        old_umask = os.umask(0o022)
        try:
            self.export_file()
            self.assertEqual(stat.S_IMODE(os.stat(self.image).st_mode), 0o644)
            os.chmod(os.path.join(self.src, "sub", "b.bin"), 0o600)
            result = vekudfs("export", self.out, self.image, "--force", "--quiet")
            self.assertEqual(result.status, 0, str(result))
            self.assertEqual(stat.S_IMODE(os.stat(self.image).st_mode), 0o600)
        finally:
            os.umask(old_umask)

    def test_symbolic_link_as_the_image_is_refused(self):
        target = write(os.path.join(self.work, "elsewhere.iso"), b"keep me")
        link = os.path.join(self.work, "link.iso")
        os.symlink(target, link)
        for extra in ((), ("--force",)):
            result = vekudfs("export", self.out, link, *extra)
            self.assertFails(result, "'%s' is a symbolic link; the image would replace the link" % link)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(read(target), b"keep me")
        self.assertEqual(sorted(os.listdir(self.work)), ["elsewhere.iso", "link.iso", "src"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
