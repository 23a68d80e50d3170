"""A wait of the tests' helper processes (the fake tool, the update feed server) on a file another process writes:
woken by inotify whenever the file's folder changes, never by a poll."""
import ctypes
import os

IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x8, 0x80, 0x100


def folder_changes(libc, file):
    """An inotify descriptor that becomes readable when the file's folder, or while it does not exist the nearest
    one that does, has a file written, created or moved in."""
    folder = os.path.dirname(os.path.abspath(file))
    while not os.path.isdir(folder):
        folder = os.path.dirname(folder)
    changes = libc.inotify_init1(os.O_CLOEXEC)
    libc.inotify_add_watch(changes, folder.encode(), IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO)
    return changes


def wait_until(holds, file):
    """Returns once `holds()` is true, asked again whenever the folder of `file` changes."""
    libc = ctypes.CDLL(None)
    while True:
        # Watched before the look, no change is missed.
        changes = folder_changes(libc, file)
        try:
            if holds():
                return
            os.read(changes, 4096)
        finally:
            os.close(changes)
