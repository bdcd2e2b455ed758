"""The runs found in a folder: `trendchart DIR` takes every log under DIR as a run labelled
by its path relative to DIR. A directory that a format claims as one run (its own files
are then not runs; its subdirectories are still searched) is asked first; a file is told
by its first bytes, as a log named on the command line is; a training table and a test
table in one directory whose names differ only in "train" and "test" are one run. What is
no log is left out, one line at most each, and fails nothing else. The search is bounded:
the entries and files looked at, the bytes read of each file (its head), and a directory
reached twice (a symlink loop) searched once."""
import os
import stat

from log import schemas
from log.cli.errors import LogError, os_reason
from log.cli.files import IMAGE_FORMATS
from log.cli.sources import csv_table, formats
from log.cli.sources.tables import TEST, TRAIN

MOST_FILES = 10000  # files whose head is read in one search
MOST_ENTRIES = 100000  # directory entries looked at in one search
TRAIN_WORD, TEST_WORD = 'train', 'test'


def image_in(folder):
    """The chart of a folder's runs is written into it, named after it, as a log's chart
    is written beside the log."""
    name = os.path.basename(os.path.abspath(folder)) or 'runs'
    return os.path.join(folder, name + schemas.IMAGE_SUFFIX)


def quietly_left_out(name):
    """Files that no one takes for a log: hidden ones (an image being written, '.part')
    and the charts' images."""
    return name.startswith('.') or os.path.splitext(name)[1].lower() in IMAGE_FORMATS


class Found(object):
    """A run found: its two logs (a directory run's directory), and its label."""

    def __init__(self, train_log, test_log, label):
        self.train_log, self.test_log, self.label = train_log, test_log, label

    def __repr__(self):
        return 'Found(%r, %r, %r)' % (self.train_log, self.test_log, self.label)


class Search(object):
    """One folder, searched again at each look(), which gives the runs found since the
    last. A file once taken is not asked again; one left out is asked again only once it
    has changed (a log that has only begun), and said only the first time. final: an empty
    file is left out too (a watch waits for its first line)."""

    def __init__(self, folder, say, final=True, most_files=MOST_FILES,
                 most_entries=MOST_ENTRIES):
        self.folder, self.say, self.final = folder, say, final
        self.most_files, self.most_entries = most_files, most_entries
        self.taken, self.run_folders = set(), set()
        self.left_out = {}  # path: its size and time when it was left out
        self.said = set()
        self.files = self.entries = 0

    def look(self):
        self.files = self.entries = 0
        found = []
        self.walk(self.folder, set(), found)
        return found

    def label(self, path):
        relative = os.path.relpath(path, self.folder)
        return os.path.basename(os.path.abspath(path)) if relative == '.' else relative

    def tell(self, path, reason):
        if path not in self.said:
            self.said.add(path)
            self.say(path, reason)

    def bounded(self, count, most, what):
        if count > most:
            self.tell(self.folder, 'searched no further than %d %s' % (most, what))
            return False
        return True

    def walk(self, directory, seen, found):
        try:
            st = os.stat(directory)
            names = sorted(os.listdir(directory))
        except EnvironmentError as error:
            self.tell(directory, 'left out: %s' % os_reason(error))
            return
        if (st.st_dev, st.st_ino) in seen:
            return  # reached again through a symlink
        seen.add((st.st_dev, st.st_ino))
        if directory not in self.run_folders and claimed(directory):
            self.run_folders.add(directory)
            found.append(Found(directory, '', self.label(directory)))
        files, folders = [], []
        for name in names:
            self.entries += 1
            if not self.bounded(self.entries, self.most_entries, 'entries'):
                break
            path = os.path.join(directory, name)
            if quietly_left_out(name) or path in self.taken:
                continue
            try:
                mode = os.stat(path).st_mode
            except EnvironmentError:
                continue  # a dangling symlink, or gone
            if stat.S_ISDIR(mode):
                folders.append(path)
            elif (stat.S_ISREG(mode) and directory not in self.run_folders
                  and self.left_out.get(path) != signature(path)):
                self.files += 1
                if not self.bounded(self.files, self.most_files, 'files'):
                    break
                files.append(path)
        found.extend(self.runs_of(files))
        for path in folders:
            self.walk(path, seen, found)

    def runs_of(self, paths):
        """The runs among a directory's new files: each training table with its test
        table where there is one, every other log a run of its own."""
        kinds = dict((path, kind) for path, kind in ((p, self.kind_of(p)) for p in paths)
                     if kind is not None)
        tests = dict((os.path.basename(p), p) for p, kind in kinds.items() if kind is TEST)
        partner = {}
        for path in sorted(p for p, kind in kinds.items() if kind is TRAIN):
            for name in partner_names(os.path.basename(path)):
                if name in tests and tests[name] not in partner.values():
                    partner[path] = tests[name]
                    break
        runs = []
        for path in sorted(kinds):
            if path in partner.values():
                continue
            test_log = partner.get(path, '')
            self.taken.update([path, test_log])
            runs.append(Found(path, test_log, self.label(path)))
        return runs

    def kind_of(self, path):
        """TRAIN or TEST for a table of the run chart's own, True for a log of any other
        format, None for a file left out or still waited for."""
        try:
            head = formats.head_of(path)
            if head is not None and not head.strip() and not self.final:
                return None  # no line yet: asked again at the next look
            if head is None:
                raise LogError(path, 'cannot be read')
            if not head.strip():
                raise LogError(path, 'empty')
            form = formats.format_of(path, head)
            if form is not csv_table:
                return True
            caption = csv_table.caption_of(head)
            for schema in (TRAIN, TEST):
                if schema.is_caption(caption):
                    return schema
            raise LogError(path, 'a table of neither caption: %s nor %s'
                           % (TRAIN.caption, TEST.caption))
        except LogError as error:
            self.left_out[path] = signature(path)
            self.tell(path, 'left out: %s' % str(error)[len(path) + 2:])
            return None


def partner_names(name):
    """The names of the test table that goes with a training table's: "train" replaced by
    "test" at one of its places."""
    names, at = [], name.find(TRAIN_WORD)
    while at >= 0:
        names.append(name[:at] + TEST_WORD + name[at + len(TRAIN_WORD):])
        at = name.find(TRAIN_WORD, at + 1)
    return names


def claimed(directory):
    return formats.directory_format(directory) is not None


def signature(path):
    try:
        st = os.stat(path)
        return st.st_size, st.st_mtime
    except EnvironmentError:
        return None
