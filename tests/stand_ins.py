# The stand-ins for the libraries the module calls (pandas, os, pyplot), taken step by step
# by a script that can fail any step, the recording pandas that tells what a reader still
# holds, and the stand-ins around the real pyplot and for the module's own readers.
import os
import types
import weakref

from shared import Planted


def scripted(fetch, call, answer=lambda stand_in, *args, **kwargs: None, with_arguments=False):
    """A stand-in's attribute that the module fetches, then calls, as it does
    with every library function: fetching it is the step `fetch` of the
    stand-in's `script`, calling it the step `call` (handed the positional
    and keyword arguments too, `with_arguments`), and `answer(stand_in,
    *args, **kwargs)` gives the result. The fetch gives a bound method, as a
    library's own method would be."""
    def method(self, *args, **kwargs):
        if with_arguments:
            self.script(call, args, kwargs)
        else:
            self.script(call)
        return answer(self, *args, **kwargs)

    def fetched(self):
        self.script(fetch)
        return types.MethodType(method, self)
    return property(fetched)


def scripted_value(step, attribute):
    """A stand-in's attribute that the module only fetches: the step `step`,
    giving the stand-in's own `attribute`."""
    def fetched(self):
        self.script(step)
        return getattr(self, attribute)
    return property(fetched)


class Script(object):
    """The steps the fakes take during one call. Raises the world's own
    exception at the chosen (step, occurrence) and runs a hook after others."""

    def __init__(self, fail=None, after=None):
        self.fail = fail
        self.fail_step, self.fail_occurrence = fail or (None, None)
        self.after = dict(after or {})
        self.error = Planted(fail)
        self.counts = {}
        self.last = None  # the step taken last
        self.seen = None  # a list: what the module hands to the fakes is noted there
        self.events = None  # a list: every step is recorded there with its details

    def reset(self):
        self.counts.clear()
        self.last = None

    def __call__(self, step, *details):
        counts = self.counts
        occurrence = counts.get(step, 0)
        counts[step] = occurrence + 1
        self.last = step
        if self.events is not None:
            self.events.append((step,) + details)
        if step == self.fail_step and occurrence == self.fail_occurrence:
            raise self.error
        if self.after:
            hook = self.after.get((step, occurrence))
            if hook is not None:
                hook()

    def note(self, value):
        if self.seen is not None:
            self.seen.append(value)


class Steps(object):
    """An iterable result: taking its iterator is a step of its own."""

    def __init__(self, script, step, values):
        self.script, self.step, self.values = script, step, tuple(values)

    def __iter__(self):
        self.script(self.step)
        return iter(self.values)


# pandas, as the readers use it

class FakeSample(object):
    def __init__(self, converted):
        self.converted = converted


class FakeArray(object):
    def __init__(self, script, sample):
        self.script, self.sample = script, sample

    def __getitem__(self, rows):
        self.script('slice')
        self.script.note(rows.start)
        return self.sample


class FakeColumn(object):
    def __init__(self, script, array):
        self.script, self.array = script, array

    values = scripted_value('values', 'array')


class FakeTable(object):
    def __init__(self, script, columns):
        self.script, self.columns = script, columns

    def __getitem__(self, key):
        self.script('item')
        return self.columns[key]


class FakePandas(object):
    def __init__(self, script, table):
        self.script, self.table = script, table

    read_csv = scripted('read_csv', 'read', lambda self, source, names: self.table)
    to_numeric = scripted('to_numeric', 'convert', lambda self, sample: sample.converted)


# pandas, as the readers use it, recording: each step with what the reader
# handed over, and every object made on demand and watched by a weak
# reference, so that a test sees what the reader still holds.

class Sample(object):
    """Every `scale`-th value of one column: what the reader hands to_numeric."""

    def __init__(self, column):
        self.column = column


class Converted(Sample):
    """to_numeric's answer for a sample, with the stand-in that made it."""

    def __init__(self, owner, column):
        Sample.__init__(self, column)
        self.owner = owner


class RecordedArray(object):
    def __init__(self, pandas, column):
        self.pandas, self.column = pandas, column

    def __getitem__(self, key):
        self.pandas.script('slice', self.column, key)
        sample = self.pandas.made(Sample(self.column))
        self.pandas.samples.append(sample)
        return sample


class RecordedColumn(object):
    def __init__(self, pandas, column):
        self.pandas, self.column = pandas, column

    @property
    def values(self):
        self.pandas.script('values', self.column)
        return self.pandas.made(RecordedArray(self.pandas, self.column))


class RecordedTable(object):
    def __init__(self, pandas):
        self.pandas = pandas

    def __getitem__(self, key):
        self.pandas.script('item', key)
        return self.pandas.made(RecordedColumn(self.pandas, key))


class RecordingPandas(object):
    """Records every step the reader takes in `events`; fails or runs a hook
    at the n-th time a step is taken, as its `script` says."""

    def __init__(self, fail=None, after=None):
        self.script = Script(fail, after)
        self.script.events = []
        self.samples = []
        self.converted = []
        self.weak = []

    error = property(lambda self: self.script.error)
    events = property(lambda self: self.script.events)
    counts = property(lambda self: self.script.counts)

    def made(self, obj):
        self.weak.append(weakref.ref(obj))
        return obj

    def reset(self):
        """Forgets the steps taken and what was made, for a call afresh."""
        self.script.reset()
        del self.script.events[:], self.samples[:], self.converted[:], self.weak[:]

    def alive(self):
        """What the fake made that someone other than the fake still holds."""
        self.script.events, self.samples, self.converted = [], [], []
        return [obj for obj in (ref() for ref in self.weak) if obj is not None]

    def _converted(self, *args, **kwargs):
        converted = self.made(Converted(self, args[0].column if args else None))
        self.converted.append(converted)
        return converted

    read_csv = scripted('read_csv', 'read',
                        lambda self, *args, **kwargs: self.made(RecordedTable(self)),
                        with_arguments=True)
    to_numeric = scripted('to_numeric', 'call', _converted, with_arguments=True)


# os and pyplot, as the report uses them

class FakeLogName(object):
    """The last part of the training log's path: adding '.jpg' is a step."""

    def __init__(self, script, text):
        self.script, self.text = script, text

    def __add__(self, suffix):
        self.script('add')
        self.script.note(suffix)
        return self.text + suffix


class Truth(object):
    def __init__(self, script, value):
        self.script, self.value = script, value

    def __bool__(self):
        self.script('truth')
        return self.value
    __nonzero__ = __bool__


class FakeOsPath(object):
    def __init__(self, script, parts, found):
        self.script, self.parts, self.found = script, parts, found

    split = scripted('path.split', 'split()', lambda self, path: self.parts,
                     with_arguments=True)
    exists = scripted('path.exists', 'exists()', lambda self, path: self.found,
                      with_arguments=True)
    join = scripted('path.join', 'join()',
                    lambda self, directory, name: os.path.join(directory, name),
                    with_arguments=True)


class FakeOs(object):
    def __init__(self, script, path):
        self.script, self._path = script, path

    path = scripted_value('os.path', '_path')


class FakeAxes(object):
    def __init__(self, script):
        self.script = script

    set_title = scripted('set_title', 'set_title()', lambda self, title: None)
    plot = scripted('plot', 'plot()',
                    lambda self, *xy, **keywords: self.script.note(keywords.get('label')))
    legend = scripted('legend', 'legend()',
                      lambda self, **keywords: self.script.note(keywords.get('loc')))


class FakeFigure(object):
    writes = True  # whether savefig writes the image file

    def __init__(self, script, panels):
        self.script, self.panels = script, panels

    def _panel(self, position):
        self.script.note(position)
        return self.panels[position]

    def _save(self, path):
        if self.writes:
            with open(path, 'w') as image:
                image.write('image')

    add_subplot = scripted('add_subplot', 'add_subplot()', _panel)
    savefig = scripted('savefig', 'savefig()', _save)


class FakePyplot(object):
    def __init__(self, script, figure):
        self.script, self.fig = script, figure

    figure = scripted('figure', 'figure()', lambda self: self.fig)
    show = scripted('show', 'show()', lambda self: None)


class Scale(object):
    """A scale whose rendering in a title is a step."""

    def __init__(self, script):
        self.script = script

    def __format__(self, spec):
        self.script('format')
        return 'N'


# --- stand-ins around the real libraries and for the module's own readers ------

class PyplotSpy(object):
    """`pyplot` as the module sees it, recording the names the report fetches
    from it; `show`, when given, stands in for pyplot's own."""

    def __init__(self, pyplot, show=None):
        self.fetched = []
        self._pyplot, self._show = pyplot, show

    def __getattr__(self, name):
        self.fetched.append(name)
        if name == 'show' and self._show is not None:
            return self._show
        return getattr(self._pyplot, name)


def reader_stand_in(answer, calls=None):
    """A stand-in for one of the module's readers, bound in its namespace:
    notes (log_file, scale) of each call in `calls`, and answers `answer()`
    when it is callable, `answer` otherwise."""
    def reader(log_file, scale):
        if calls is not None:
            calls.append((log_file, scale))
        return answer() if callable(answer) else answer
    return reader
