# What several test modules share: the module's names as its source lists
# them, the logs' schemas, the functions' constants and the stand-ins for the
# libraries it calls.
import collections
import os
import re
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def interned_names():
    """The texts of the module's interned names, in the order of its rows."""
    with open(os.path.join(ROOT, 'log', 'names.h')) as source:
        text = source.read()
    rows = text.split('#define TRENDCHART_INTERNED_NAMES(X)')[1].split('#define')[0]
    return tuple(re.findall(r'X\(\w+, "([^"]*)"\)', rows))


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
