"""File access under hostile paths and files: NUL characters, devices, FIFOs,
endless inputs, signals, links and permissions."""
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import traceback

import pytest

import volp_native as v
from conftest import SANITIZED

MAX_INPUT = 16 * 1024 * 1024
IS_ROOT = os.geteuid() == 0


# --- paths -------------------------------------------------------------------

def test_embedded_nul_is_refused_like_open(tmp_path):
    victim = tmp_path / "victim"
    victim.write_text("keep 1\n")
    bad = str(victim) + "\0.volp"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        open(bad, "w")
    for call in (lambda: v.load(bad), lambda: v.save(bad, {"a": 1}), lambda: v.volpl_load(bad),
                 lambda: v.volpl_load(bad, validate=True), lambda: v.load_active(bad),
                 lambda: v.volpl_stream_file(bad), lambda: v.volpl_stream_file_records(bad),
                 lambda: v.parse_active("!active\n", base_path=bad),
                 lambda: v.parse_tool("!active\n", base_path=bad),
                 lambda: v.load_active(str(victim), base_path=bad)):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
    assert victim.read_text() == "keep 1\n"
    assert os.listdir(tmp_path) == ["victim"]


# --- bounded reads -------------------------------------------------------------

def peak_rss_of(code):
    """Peak resident memory (MiB) of a child running `code`, and its output."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    peak, out = done.stdout.split("\n", 1)
    return int(peak) / 1024, out


PEAK = "import resource, sys\n{body}\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\nprint(result)"


@pytest.mark.skipif(SANITIZED, reason="memory figures under the sanitizer runtime mean nothing")
def test_load_never_reads_more_than_the_parser_keeps(tmp_path):
    big = tmp_path / "big.volp"
    with open(big, "wb") as f:
        f.write(b"a 1\n")
        f.truncate(100 * 1024 * 1024)  # a sparse 100 MB file
    body = textwrap.dedent(f"""
        import volp_native as v
        baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for path in ({str(big)!r}, "/dev/zero"):
            tree = v.load(path)
        result = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - baseline
    """)
    peak, grown = peak_rss_of(PEAK.format(body=body))
    # 16 MiB read, plus the parser's own work on 16 MiB of NUL characters.
    assert int(grown) / 1024 < 120, f"grew {int(grown) / 1024:.0f} MiB"


def test_load_checks_utf8_only_in_what_it_keeps(tmp_path):
    path = tmp_path / "cut.volp"
    # A two-byte character across the cut, then bytes that are not UTF-8.
    head = b"k " + b"x" * (MAX_INPUT - 3)
    path.write_bytes(head + "é".encode() + b"\xff\xfe" * 10)
    tree = v.load(str(path))
    assert tree == {"k": "x" * (MAX_INPUT - 3)}
    # The same bytes inside the kept part are refused.
    path.write_bytes(b"k \xff\n" + head)
    with pytest.raises(OSError, match="^stream did not contain valid UTF-8$"):
        v.load(str(path))
    # Exactly at the bound, everything is kept.
    path.write_bytes(b"k " + b"y" * (MAX_INPUT - 2))
    assert v.load(str(path)) == {"k": "y" * (MAX_INPUT - 2)}


def test_volpl_load_refuses_what_is_not_a_regular_file(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path in ("/dev/zero", str(fifo)):  # the FIFO has no writer: the open must not wait
        started = time.monotonic()
        with pytest.raises(OSError) as info:
            v.volpl_load(path)
        assert str(info.value) == "not a regular file"
        assert not isinstance(info.value, v.VolplError)
        assert time.monotonic() - started < 5
    with pytest.raises(IsADirectoryError, match=r"\(os error 21\)$"):
        v.volpl_load(str(tmp_path))


# --- signals -------------------------------------------------------------------

# Linux x86-64 and aarch64 numbers of the system calls a blocked child waits in.
SYSCALLS = {"x86_64": {"openat": 257, "read": 0}, "aarch64": {"openat": 56, "read": 63}}


def wait_in_syscall(pid, name, timeout=10):
    number = SYSCALLS[os.uname().machine][name]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                if f.read().split()[0] == str(number):
                    return
        except (OSError, IndexError):
            pass
        time.sleep(0.01)
    raise AssertionError(f"child never blocked in {name}")


def run_blocked(tmp_path, call, syscall, signum, feed=None):
    """Runs `call` (code using the FIFO `fifo`) in a child, waits until it
    blocks in `syscall`, sends `signum`, runs `feed` in the parent, and
    returns the child's report. The FIFO's writer (for a blocked read) stays
    open until the child is done: the signal alone must end the call."""
    if os.uname().machine not in SYSCALLS or not os.path.exists("/proc/self/syscall"):
        pytest.skip("no /proc/PID/syscall here")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    marker = tmp_path / "handled"
    code = textwrap.dedent(f"""
        import signal, sys
        import volp_native as v
        fifo = {str(fifo)!r}
        seen = []
        def handler(*args):
            seen.append(1)
            open({str(marker)!r}, "w").close()
        signal.signal(signal.SIGUSR1, handler)
        try:
            result = {call}
            print("result", result, "handled", len(seen))
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    writer = None
    try:
        if syscall == "read":
            writer = os.open(fifo, os.O_WRONLY)  # the child's open returns; its read blocks
        wait_in_syscall(child.pid, syscall)
        os.kill(child.pid, signum)
        if feed:
            feed(fifo, marker)
        out, err = child.communicate(timeout=10)
    finally:
        if writer is not None:
            os.close(writer)
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return out.strip()


@pytest.mark.parametrize("call, syscall", [
    ("v.load(fifo)", "openat"),
    ("v.load(fifo)", "read"),
    ("v.save(fifo, {'a': 1})", "openat"),
])
def test_ctrl_c_interrupts_a_blocked_call(tmp_path, call, syscall):
    assert run_blocked(tmp_path, call, syscall, signal.SIGINT) == "KeyboardInterrupt"


def test_interrupted_open_is_retried_after_the_handlers(tmp_path):
    def feed(fifo, marker):
        # The handler runs while the open is still waiting; only then does
        # a writer come.
        deadline = time.monotonic() + 10
        while not marker.exists():
            assert time.monotonic() < deadline, "the handler did not run while the call was blocked"
            time.sleep(0.01)
        while True:  # the reader may be gone: never wait for it
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                assert time.monotonic() < deadline, "the call did not wait for a writer again"
                time.sleep(0.01)
        os.write(fd, b"a 1\n")
        os.close(fd)

    assert run_blocked(tmp_path, "v.load(fifo)", "openat", signal.SIGUSR1, feed) == "result {'a': 1} handled 1"


# --- save behaves as open(path, "w") would ------------------------------------

def test_save_symlink_loop_raises(tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.symlink_to(b)
    b.symlink_to(a)
    with pytest.raises(OSError) as info:
        open(a, "w")
    with pytest.raises(OSError) as ours:
        v.save(str(a), {"x": 1})
    assert ours.value.errno == info.value.errno
    assert str(ours.value) == f"{os.strerror(info.value.errno)} (os error {info.value.errno})"
    assert a.is_symlink() and b.is_symlink()


def test_save_through_a_dangling_symlink_creates_its_target(tmp_path):
    link = tmp_path / "link.volp"
    link.symlink_to("sub/target.volp")
    (tmp_path / "sub").mkdir()
    v.save(str(link), {"x": 1})
    assert link.is_symlink()
    assert (tmp_path / "sub" / "target.volp").read_text() == "x 1\n"
    assert sorted(os.listdir(tmp_path / "sub")) == ["target.volp"]
    # A dangling link into a missing directory fails as open() does.
    broken = tmp_path / "broken.volp"
    broken.symlink_to("nowhere/target.volp")
    with pytest.raises(FileNotFoundError, match=r"\(os error 2\)$"):
        v.save(str(broken), {"x": 1})


def test_save_never_copies_setuid_or_setgid(tmp_path):
    path = tmp_path / "tool.volp"
    path.write_text("a 1\n")
    os.chmod(path, 0o6755)
    v.save(str(path), {"a": 2})
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o755
    assert path.read_text() == "a 2\n"


def test_save_new_file_gets_the_umask(tmp_path):
    old = os.umask(0o027)
    try:
        v.save(str(tmp_path / "new.volp"), {"a": 1})
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "new.volp").st_mode) == 0o640


def test_save_into_a_device_writes_in_place():
    v.save("/dev/null", {"a": 1})
    assert os.path.exists("/dev/null") and stat.S_ISCHR(os.stat("/dev/null").st_mode)


def as_nobody(fn):
    """Runs fn() as an unprivileged user: in a forked child when root."""
    if not IS_ROOT:
        fn()
        return
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        code = 0
        try:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            fn()
        except BaseException:
            os.write(write, traceback.format_exc().encode())
            code = 1
        os._exit(code)
    os.close(write)
    with os.fdopen(read) as f:
        report = f.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, report


@pytest.fixture
def shared_dir():
    """A directory the unprivileged user can work in."""
    path = tempfile.mkdtemp(prefix="volp-files-")
    os.chmod(path, 0o777)
    yield path
    subprocess.run(["rm", "-rf", path], check=False)


def test_save_refuses_a_read_only_file(shared_dir):
    def body():
        path = os.path.join(shared_dir, "ro.volp")
        with open(path, "w") as f:
            f.write("keep 1\n")
        os.chmod(path, 0o444)
        with pytest.raises(PermissionError):
            open(path, "w")
        with pytest.raises(PermissionError, match=r"^Permission denied \(os error 13\)$"):
            v.save(path, {"a": 1})
        with open(path) as f:
            assert f.read() == "keep 1\n"
        assert os.listdir(shared_dir) == ["ro.volp"]
    as_nobody(body)


def test_save_into_a_read_only_directory_writes_the_file_in_place(shared_dir):
    path = os.path.join(shared_dir, "rw.volp")
    with open(path, "w") as f:
        f.write("old 1\n")
    os.chmod(path, 0o666)
    os.chmod(shared_dir, 0o555)

    def body():
        v.save(path, {"new": 2})
        with open(path) as f:
            assert f.read() == "new 2\n"
        with pytest.raises(PermissionError):
            v.save(os.path.join(shared_dir, "other.volp"), {"a": 1})
    try:
        as_nobody(body)
    finally:
        os.chmod(shared_dir, 0o777)


@pytest.mark.skipif(not IS_ROOT, reason="needs a second user")
def test_save_over_another_users_file_in_a_sticky_directory_writes_in_place():
    sticky = tempfile.mkdtemp(prefix="volp-sticky-")
    try:
        os.chmod(sticky, 0o1777)
        path = os.path.join(sticky, "shared.volp")
        with open(path, "w") as f:
            f.write("old 1\n")
        os.chmod(path, 0o666)

        def body():
            with open(path, "a"):
                pass  # open() may write it ...
            with pytest.raises(PermissionError):
                os.rename(path, path + ".x")  # ... but not replace it
            v.save(path, {"new": 2})
            with open(path) as f:
                assert f.read() == "new 2\n"
            assert os.listdir(sticky) == ["shared.volp"]
        as_nobody(body)
        assert os.stat(path).st_uid == 0
    finally:
        subprocess.run(["rm", "-rf", sticky], check=False)


@pytest.mark.skipif(not IS_ROOT, reason="changing owners needs root")
def test_save_keeps_the_owner(tmp_path):
    path = tmp_path / "owned.volp"
    path.write_text("a 1\n")
    os.chown(path, 65534, 65534)
    v.save(str(path), {"a": 2})
    st = os.stat(path)
    assert (st.st_uid, st.st_gid) == (65534, 65534)


def test_save_to_an_immutable_file_is_a_permission_error(tmp_path):
    # EPERM (not EACCES): the immutable attribute refuses even root.
    path = tmp_path / "frozen.volp"
    path.write_text("keep 1\n")
    if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode != 0:
        pytest.skip("cannot set the immutable attribute here")
    try:
        with pytest.raises(PermissionError) as info:
            v.save(str(path), {"a": 1})
        assert info.value.errno == 1
        assert str(info.value) == "Operation not permitted (os error 1)"
        assert path.read_text() == "keep 1\n"
        assert v.load(str(path)) == {"keep": 1}
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)
