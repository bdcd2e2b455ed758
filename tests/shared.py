# What several test modules share: the module's functions and the names it hands over, the
# logs' schemas and caption lines, and the plain objects a test hands the module (values,
# holders, recording callables). The stand-ins for the libraries are in stand_ins.py.
import collections


class Anything(object):
    """pandas, os, pyplot and all they give alike: notes in `handed` the very
    objects that the module names attributes, keywords and items by, and the
    items of the lists it hands over, and answers with another of its kind.
    Iterating gives two parts, as os.path.split does."""

    def __init__(self, handed):
        self._handed = handed

    def __getattr__(self, name):
        if name.startswith('__'):
            raise AttributeError(name)
        self._handed.append(name)
        return Anything(self._handed)

    def __call__(self, *args, **kwargs):
        self._handed.extend(kwargs)
        for value in list(args) + list(kwargs.values()):
            if type(value) is list:
                self._handed.extend(value)
        return Anything(self._handed)

    def __getitem__(self, key):
        if not isinstance(key, slice):
            self._handed.append(key)
        return Anything(self._handed)

    def __iter__(self):
        return iter((Anything(self._handed), Anything(self._handed)))

    def __add__(self, suffix):
        return Anything(self._handed)


# The namespace keys that every module's namespace has (the import system writes them, and
# __builtins__ too): names shared across the process, whose references come and go with
# every module that is made or freed, whatever this module does.
IMPORT_SYSTEM_KEYS = ('__name__', '__doc__', '__file__', '__package__', '__loader__',
                      '__spec__', '__path__', '__cached__', '__builtins__')


def module_names(trendchart, settings):
    """The names that the module hands to the interpreter and that Python can
    get hold of: the keys it writes into its namespace, its functions' names, module and local
    names, those it hands to the libraries in a whole report through its own
    readers, and the name under which it writes the traceback switch into the
    `settings` module when the switch is missing. Rebinds pd, os and plt in the
    namespace (the test's fixture puts them back) and clears the switch."""
    names = [key for key in trendchart.__dict__ if key not in IMPORT_SYSTEM_KEYS]
    for function in FUNCTIONS:
        f = getattr(trendchart, function)
        names += [f.__module__, f.__code__.co_name] + list(f.__code__.co_varnames)
    handed = []
    for library in ('pd', 'os', 'plt'):
        setattr(trendchart, library, Anything(handed))
    trendchart.show_logs(fresh('runs/train.log'), fresh('runs/test.log'))
    names += handed
    settings.__dict__.pop('cline_in_traceback', None)
    try:
        trendchart.get_train_data()
    except TypeError:
        pass
    names += [key for key in settings.__dict__ if key == 'cline_in_traceback']
    unique = {}
    for name in names:
        unique[id(name)] = name
    return list(unique.values())


# The module functions: parameters, how many are required, the first line
# (where their binding reports) and the name of their traceback entries.
Function = collections.namedtuple('Function', 'parameters required first_line entry')
FUNCTIONS = {
    'get_train_data': Function(('log_file', 'scale'), 2, 5, 'log.trendchart.get_train_data'),
    'get_test_data': Function(('log_file', 'scale'), 2, 14, 'log.trendchart.get_test_data'),
    'show_logs': Function(('train_log', 'test_log', 'scale'), 2, 21,
                          'log.trendchart.show_logs'),
}

# The two logs as the readers read them: the reader, its entry name, the line
# of its read_csv statement, the columns named to read_csv and the ones
# sampled, in the order of the result (one statement line each after the read).
Schema = collections.namedtuple('Schema', 'name entry read_line columns used')
TRAIN_LOG = Schema('get_train_data', FUNCTIONS['get_train_data'].entry, 6,
                   ('iters', 'tm', 'lr', 'bbox_loss', 'cls_loss', 'rpn_cls_loss',
                    'rpn_loss_bbox'),
                   ('iters', 'bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox'))
TEST_LOG = Schema('get_test_data', FUNCTIONS['get_test_data'].entry, 15,
                  ('iters', 'tm', 'lr', 'accuracy', 'loss'), ('iters', 'accuracy', 'loss'))
# Their caption lines as the command line's logs have them.
TRAIN_CAPTION = 'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox'
TEST_CAPTION = 'NumIters,Seconds,LearningRate,accuracy,loss'


class Planted(Exception):
    """Raised only by the fakes; every world raises its own instance."""


class Value(object):
    """An object of the test's own: a fake hands it out, and what the module
    passes on must be this very object."""

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return '<%s>' % (self.tag,)


def fresh(text):
    """A string object of its own, shared with no constant."""
    return ''.join(list(text))


class Holder(object):
    """A library, a figure or a panel made of plain attributes: what the
    module fetches from it is taken as it is (instance attributes are not
    bound)."""

    def __init__(self, tag, **attributes):
        self.tag = tag
        self.__dict__.update(attributes)

    def __repr__(self):
        return '<%s>' % (self.tag,)


class Rows(object):
    """A column's values: any slice of them is the column's sample."""

    def __init__(self, sample):
        self.sample = sample

    def __getitem__(self, rows):
        return self.sample


def reachable_depth():
    """How many frames more the caller can stack before the recursion limit."""
    def down(n):
        try:
            return down(n + 1)
        except RuntimeError:
            return n
    return down(0)


# Recording callables, compiled under a file name of their own so that a
# profiler can tell their frames from the test's.
RECORDER_FILE = '<fake recorder>'
_RECORDER = '''
def make_recorder(log, site, answers):
    count = [0]

    def record(*args, **kwargs):
        log.append((site, args, kwargs))
        index = count[0]
        count[0] = index + 1
        return answers[index]
    return record
'''
_recorder_namespace = {}
exec(compile(_RECORDER, RECORDER_FILE, 'exec'), _recorder_namespace)
make_recorder = _recorder_namespace['make_recorder']
make_recorder.__doc__ = """A callable for `site` that appends (site, args, kwargs) of each
call to `log` and answers the n-th call with answers[n]."""
RECORDER_CODE = make_recorder([], None, []).__code__
