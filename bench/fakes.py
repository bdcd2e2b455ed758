# The cheapest stand-ins for pandas, pyplot and os that the three functions can run on, so that
# what the benchmark counts is the functions' own work and not the libraries'. Wherever a
# library call can be a builtin it is one, preferably one that takes its argument directly
# (METH_O) or none (METH_NOARGS); the one Python function is read_csv, because no builtin
# takes the keyword `names` and hands back a table cheaper than a bare frame does.
import itertools
import operator
import sys
import types

ROWS = 25  # a caption line and 24 records: scale 10 samples rows 1, 11 and 21
TRAIN_COLUMNS = ('iters', 'bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox')
TEST_COLUMNS = ('iters', 'accuracy', 'loss')


class Column(object):
    """A table column: `values` is a tuple, so the sampling slice is one C call."""
    __slots__ = ('values',)

    def __init__(self, values):
        self.values = values


class Namespace(object):
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def new_table(columns):
    # A plain dict: item access on a subclass of dict would go through a slot that looks up
    # and binds __getitem__ at every subscript.
    return dict((name, Column(tuple(range(ROWS)))) for name in columns)


TRAIN_LOG = 'build/bench/train.log'
TEST_LOG = 'build/bench/test.log'
MISSING_LOG = 'build/bench/missing.log'  # a test log that the fake os.path.exists does not find
TABLES = {TRAIN_LOG: new_table(TRAIN_COLUMNS), TEST_LOG: new_table(TEST_COLUMNS)}


def read_csv(log_file, names):
    return TABLES[log_file]


def _module(name, **attributes):
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    return module


def _panel():
    return Namespace(set_title=len, plot=''.format, legend=''.format)


def _figure():
    panels = {111: _panel(), 211: _panel(), 212: _panel()}
    return Namespace(add_subplot=panels.__getitem__, savefig=len)


pd = _module('pandas', read_csv=read_csv, to_numeric=len)

# One figure serves every call: figure() is a builtin that returns it.
_figures = itertools.repeat(_figure())
plt = _module('matplotlib.pyplot', figure=getattr(_figures, '__next__', None) or _figures.next,
              show=(0).conjugate)

os = _module('os', path=_module('os.path',
                                split={TRAIN_LOG: ('build/bench', 'train.log')}.__getitem__,
                                exists=frozenset([TEST_LOG]).__contains__,
                                join=operator.add))


def install():
    """Puts the fakes in sys.modules, so that importing the native module or the reference
    brings in neither pandas nor matplotlib."""
    matplotlib = _module('matplotlib', pyplot=plt)
    sys.modules.update({'pandas': pd, 'matplotlib': matplotlib, 'matplotlib.pyplot': plt})


def bind(module):
    """Binds the fakes as the module's pd, plt and os."""
    module.__dict__.update(pd=pd, plt=plt, os=os)
