"""Files the command line writes, each written whole: beside its place under a temporary
name, then renamed there; and the chart's image, in the format its name's extension gives."""
import os
import tempfile

from log.cli.errors import LogError, os_reason

# The image formats that --output takes, by file name extension.
IMAGE_FORMATS = {'.png': 'png', '.jpg': 'jpg', '.jpeg': 'jpg', '.svg': 'svg', '.pdf': 'pdf'}


def image_format(path):
    return IMAGE_FORMATS.get(os.path.splitext(path)[1].lower())


def replace_atomically(path, write):
    """Writes the file beside its place under a temporary name (write(file) fills it), then
    renames it there: a reader sees the old file or the new one, never a part of one, and a
    failure leaves no temporary file behind."""
    directory, name = os.path.split(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix='.%s.' % name, suffix='.part', dir=directory)
    try:
        with os.fdopen(handle, 'wb') as written:
            write(written)
            written.flush()
            os.fsync(written.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        getattr(os, 'replace', os.rename)(temporary, path)
    except BaseException:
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
