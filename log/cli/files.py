"""Files the command line reads and writes. A log is read only when it is a regular file, told
from the file opened, and the open never waits (a FIFO or a device put in a log's place is
refused). A file is written whole: beside its place (a symlink's target) under a temporary
name, then renamed there, an existing file's permission bits kept; the chart's image in the
format its name's extension gives."""
import errno
import os
import stat
import tempfile

from log.cli import signals
from log.cli.errors import LogError, os_reason

# The image formats that --output takes, by file name extension.
IMAGE_FORMATS = {'.png': 'png', '.jpg': 'jpg', '.jpeg': 'jpg', '.svg': 'svg', '.pdf': 'pdf'}

# What a file that is not a regular one is, as a message names it.
FILE_KINDS = ((stat.S_ISDIR, 'a directory'), (stat.S_ISFIFO, 'a FIFO'),
              (stat.S_ISCHR, 'a character device'), (stat.S_ISBLK, 'a block device'),
              (stat.S_ISSOCK, 'a socket'))

# Non-blocking: opening a FIFO does not wait for a writer; a terminal never becomes ours.
READ_FLAGS = os.O_RDONLY | getattr(os, 'O_NONBLOCK', 0) | getattr(os, 'O_NOCTTY', 0)


def image_format(path):
    return IMAGE_FORMATS.get(os.path.splitext(path)[1].lower())


def kind_of(mode):
    """None for a regular file; else what it is, such as 'a FIFO'."""
    if stat.S_ISREG(mode):
        return None
    for test, kind in FILE_KINDS:
        if test(mode):
            return kind
    return 'a special file'


def open_regular(path):
    """The file at path, opened to be read as bytes. LogError when it is not a regular file
    (judged on the file opened, whatever was there before); EnvironmentError when it cannot
    be opened."""
    handle = os.open(path, READ_FLAGS)
    try:
        kind = kind_of(os.fstat(handle).st_mode)
        if kind:
            raise LogError(path, '%s, not a regular file' % kind)
        return os.fdopen(handle, 'rb')
    except BaseException:
        os.close(handle)
        raise


def same_file(path, other):
    """Do the two paths name one file, once links are followed (hard links too)?"""
    try:
        return os.path.samefile(path, other)
    except OSError:
        return os.path.realpath(path) == os.path.realpath(other)


def new_file_mode():
    with signals.held():  # the umask is read by setting it
        umask = os.umask(0)
        os.umask(umask)
    return 0o666 & ~umask


def replace_atomically(path, write):
    """Writes the file beside its place under a temporary name (write(file) fills it), then
    renames it there: a reader sees the old file or the new one, never a part of one, and a
    failure, Ctrl-C or SIGTERM leaves no temporary file behind. Through a symlink its target
    is written; a file written over keeps its permission bits."""
    target = os.path.realpath(path)
    try:
        existing = os.stat(target).st_mode
    except OSError:
        existing = None
    if existing is not None and not stat.S_ISDIR(existing) and kind_of(existing):
        raise EnvironmentError(errno.EINVAL, kind_of(existing) + ', not a regular file')
    mode = new_file_mode() if existing is None else stat.S_IMODE(existing)
    directory, name = os.path.split(target)
    temporary = None
    try:
        with signals.held():
            handle, temporary = tempfile.mkstemp(prefix='.%s.' % name, suffix='.part',
                                                 dir=directory)
        with os.fdopen(handle, 'wb') as written:
            write(written)
            written.flush()
            os.fsync(written.fileno())
        os.chmod(temporary, mode)
        getattr(os, 'replace', os.rename)(temporary, target)
    except BaseException:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        raise


def save_atomically(fig, path):
    try:
        replace_atomically(path, lambda image: fig.savefig(
            image, format=image_format(path) or 'jpg', dpi=fig.dpi))
    except EnvironmentError as error:
        raise LogError(path, 'cannot write the image: %s' % os_reason(error))
