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
    is written; a file written over keeps its permission bits. A symlink loop, or a link
    into a directory that is not there, is refused (ELOOP, ENOENT), never written over."""
    replace_all_atomically([(path, write)])


def replace_all_atomically(writes):
    """Each (path, write) of writes as replace_atomically writes one, all or none: every
    file is written whole under its temporary name before the first is renamed into place,
    so that a failure to write any (a full disk) leaves every old file as it was."""
    written = []  # (temporary, target)
    try:
        for path, write in writes:
            written.append(write_temporary(path, write, written))
        while written:
            temporary, target = written[0]
            getattr(os, 'replace', os.rename)(temporary, target)
            written.pop(0)
    except BaseException:
        for temporary, _ in written:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        raise


def write_temporary(path, write, written):
    """(temporary, target): the file at path written whole under a temporary name beside
    its target; the temporary is added to written as soon as it exists."""
    target = link_target(path)
    try:
        existing = os.stat(target).st_mode
    except OSError:
        existing = None
    if existing is not None and not stat.S_ISDIR(existing) and kind_of(existing):
        raise EnvironmentError(errno.EINVAL, kind_of(existing) + ', not a regular file')
    mode = new_file_mode() if existing is None else stat.S_IMODE(existing)
    directory, name = os.path.split(target)
    with signals.held():
        handle, temporary = tempfile.mkstemp(prefix='.%s.' % name, suffix='.part',
                                             dir=directory)
        written.append((temporary, target))
    with os.fdopen(handle, 'wb') as file:
        write(file)
        file.flush()
        os.fsync(file.fileno())
    os.chmod(temporary, mode)
    return written.pop()


def link_target(path):
    """The file that writing path writes: path itself, or the end of its chain of symlinks.
    EnvironmentError ELOOP for a chain that never ends (a loop)."""
    target = os.path.realpath(path)
    if os.path.islink(target):  # realpath gives up on a loop and hands back a link in it
        raise EnvironmentError(errno.ELOOP, os.strerror(errno.ELOOP), path)
    return target


def is_link_loop(path):
    """Is path a chain of symlinks that never ends? Writing it would replace a link."""
    return os.path.islink(os.path.realpath(path))


def save_atomically(fig, path):
    try:
        replace_atomically(path, lambda image: fig.savefig(
            image, format=image_format(path) or 'jpg', dpi=fig.dpi))
    except EnvironmentError as error:
        raise LogError(path, 'cannot write the image: %s' % os_reason(error))
