# The lookup cases of the report's method calls: a panel's methods are functions of its
# class, which the module calls with the panel first, unless the panel's own dictionary binds
# the name; each case reports twice, changes the class, the panel or its dictionary, and
# reports again. Plain Python with no test framework (lookup_cases.py says why).
import types

from lookup_reader_cases import Colliding, Column

class Panel(object):
    def __init__(self, log):
        self.log = log

    def set_title(self, title):
        self.log.append('title')

    def plot(self, *curve, **label):
        self.log.append('plot')

    def legend(self, **where):
        self.log.append('legend')


class SlotPanel(object):
    """A panel without an instance dictionary."""
    __slots__ = ('log',)

    def __init__(self, log):
        self.log = log

    set_title, plot, legend = (Panel.__dict__[name] for name in ('set_title', 'plot', 'legend'))


class Figure(object):
    def __init__(self, panel_class):
        self.log = []
        self.panels = {}
        self.panel_class = panel_class

    def add_subplot(self, position):
        if position not in self.panels:
            self.panels[position] = self.panel_class(self.log)
        return self.panels[position]

    def savefig(self, path):
        self.log.append('saved')


REPORT_COLUMNS = ('iters', 'bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox', 'accuracy',
                  'loss')


def report_world(ns, panel_class=Panel):
    """Binds pd, plt and os for a report on one Figure, which it returns."""
    figure = Figure(panel_class)
    pandas = types.ModuleType('pandas_report')
    table = dict((name, Column((None, name))) for name in REPORT_COLUMNS)
    pandas.read_csv = lambda log_file, names: table
    pandas.to_numeric = lambda sample: sample
    ns['pd'] = pandas
    ns['plt'] = types.ModuleType('plt_report')
    ns['plt'].figure = lambda: figure
    ns['plt'].show = lambda: None
    path = types.ModuleType('path_report')
    path.split = lambda name: ('logs', name)
    path.exists = lambda name: True
    path.join = lambda *parts: '/'.join(parts)
    ns['os'] = types.ModuleType('os_report')
    ns['os'].path = path
    return figure


def report(module, figure):
    """What one report drew on the figure: its log of calls, or the error."""
    del figure.log[:]
    try:
        module.show_logs('train.log', 'test.log', 1)
    except Exception as error:
        return type(error).__name__
    return list(figure.log)


DRAWN = ['title', 'plot', 'plot', 'plot', 'legend', 'title', 'plot', 'saved']


def case_method_replaced_on_the_class(module, ns):
    figure = report_world(ns)
    first = report(module, figure) == DRAWN and report(module, figure) == DRAWN
    plot = Panel.plot
    Panel.plot = lambda self, *curve, **label: self.log.append('other plot')
    try:
        return first and report(module, figure) == [
            'title', 'other plot', 'other plot', 'other plot', 'legend', 'title', 'other plot',
            'saved']
    finally:
        Panel.plot = plot


def case_method_shadowed_by_the_object(module, ns):
    figure = report_world(ns)
    first = report(module, figure) == DRAWN and report(module, figure) == DRAWN
    upper = figure.panels[211]
    upper.plot = lambda *curve, **label: upper.log.append('own plot')
    second = report(module, figure) == [
        'title', 'own plot', 'own plot', 'own plot', 'legend', 'title', 'plot', 'saved']
    del upper.plot
    return first and second and report(module, figure) == DRAWN


def case_method_of_an_object_without_a_dictionary(module, ns):
    figure = report_world(ns, SlotPanel)
    first = report(module, figure) == DRAWN and report(module, figure) == DRAWN
    legend = SlotPanel.legend
    SlotPanel.legend = property(lambda self: lambda **where: self.log.append('property legend'))
    try:
        return first and report(module, figure) == [
            'title', 'plot', 'plot', 'plot', 'property legend', 'title', 'plot', 'saved']
    finally:
        SlotPanel.legend = legend


def case_method_object_class_assigned(module, ns):
    figure = report_world(ns)
    first = report(module, figure) == DRAWN and report(module, figure) == DRAWN

    class Other(Panel):
        def set_title(self, title):
            self.log.append('other title')

    figure.panels[212].__class__ = Other
    return first and report(module, figure) == [
        'title', 'plot', 'plot', 'plot', 'legend', 'other title', 'plot', 'saved']


def case_method_beside_a_key_of_its_own_comparison(module, ns):
    # The panel's dictionary holds a key that is no text: every use asks the generic fetch,
    # whose probe runs the key's comparison.
    figure = report_world(ns)
    first = report(module, figure) == DRAWN
    upper = figure.panels[211]
    key = Colliding('plot', None)
    upper.__dict__ = {key: None, 'log': upper.log}
    compared, outcome = [], []
    for _ in range(3):
        key.action = compared.append
        outcome.append(report(module, figure) == DRAWN)
    return first and all(outcome) and len(compared) == 3
