# The changes that a kept lookup answer must see at the very next use: each case runs a
# reader once, makes one change to what its lookups read (the namespace, the builtins, a
# module, a type, an object), and reads again. Plain Python with no test framework, so that a
# fresh interpreter (one whose dict watcher ids are all taken) runs the same cases.
import sys
import types

PY2 = sys.version_info[0] == 2
if PY2:
    import __builtin__ as builtins
else:
    import builtins

LOG = 'test.log'


class Column(object):
    """A column whose values are a slot."""
    __slots__ = ('values',)

    def __init__(self, values):
        self.values = values


class Pair(object):
    """A column of two slots: its `values` can be given the descriptor of the other."""
    __slots__ = ('values', 'other')

    def __init__(self, values):
        self.values = values
        self.other = (None, 'other slot')


class Base(object):
    pass


class DictColumn(Base):
    """A column whose values are in its instance dictionary."""

    def __init__(self, values):
        self.values = values


def other_column():
    """A class that a Column can become, whose values is a property."""
    return type('OtherColumn', (Column,), {'__slots__': (),
                                           'values': property(lambda self: (None, 'other column'))})


def new_pandas(tag, column=Column):
    """A module standing in for pandas: the reader's first column is ('iters', tag), read
    as values[1::1] of what the table holds."""
    pandas = types.ModuleType('pandas_' + tag)
    table = dict((name, column((None, name, tag))) for name in ('iters', 'accuracy', 'loss'))
    pandas.read_csv = lambda log_file, names: table
    pandas.to_numeric = lambda sample: sample
    pandas.table = table
    return pandas


def one_column_pandas(tag):
    """A pandas whose table holds one DictColumn under every name, so that every read of
    `values` meets the same instance dictionary; the reader's first column is ('one', tag)."""
    pandas = new_pandas(tag, DictColumn)
    column = DictColumn((None, 'one', tag))
    for name in pandas.table:
        pandas.table[name] = column
    pandas.column = column
    return pandas


def read(module):
    """What the reader's first column shows: the value read through pd, or the error."""
    try:
        return module.get_test_data(LOG, 1)[0]
    except Exception as error:  # the case's outcome, whatever it is
        return type(error).__name__


class Colliding(object):
    """A namespace key of the same hash as a name, whose comparison runs `action` once."""

    def __init__(self, name, action):
        self.name, self.action = name, action

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        action, self.action = self.action, None
        if action:
            action(self)
        return False


def case_rebound(module, ns):
    ns['pd'] = new_pandas('rebound')
    return read(module) == ('iters', 'rebound')


def case_deleted_falls_to_builtins(module, ns):
    builtins.pd = new_pandas('builtin')
    del ns['pd']
    first = read(module) == ('iters', 'builtin')
    builtins.pd = new_pandas('builtin rebound')
    second = read(module) == ('iters', 'builtin rebound')
    del builtins.pd
    return first and second and read(module) == 'NameError'


def case_builtins_dict_refilled(module, ns):
    builtins.pd = new_pandas('builtin')
    del ns['pd']
    read(module)
    saved = dict(builtins.__dict__)
    builtins.__dict__.clear()
    builtins.__dict__.update(saved)
    builtins.pd = new_pandas('refilled')
    try:
        return read(module) == ('iters', 'refilled')
    finally:
        del builtins.pd


def case_builtins_getattr(module, ns):
    if PY2:
        return True  # no module __getattr__ on 2
    del ns['pd']
    made = []
    builtins.__getattr__ = lambda name: made.append(name) or new_pandas('made %d' % len(made))
    try:
        # Four uses a call, each asking afresh; the first column comes from the table of the
        # first pd of its call.
        reads = [read(module), read(module)]
        return reads == [('iters', 'made 1'), ('iters', 'made 5')] and made == ['pd'] * 8
    finally:
        del builtins.__getattr__


def case_module_attribute_rebound(module, ns):
    ns['pd'].to_numeric = lambda sample: 'converted'
    return read(module) == 'converted'


def case_module_attribute_deleted(module, ns):
    pandas = ns['pd']
    del pandas.to_numeric
    missing = read(module) == 'AttributeError'
    if PY2:
        return missing
    pandas.__getattr__ = lambda name: lambda sample: 'from __getattr__'
    return missing and read(module) == 'from __getattr__'


def case_module_class_assigned(module, ns):
    if PY2:
        return True  # 2 refuses __class__ assignment of a module
    pandas = ns['pd']
    pandas.__class__ = type('Pandas', (types.ModuleType,),
                            {'to_numeric': property(lambda self: lambda sample: 'property')})
    return read(module) == 'property'


def case_module_replaced_at_the_same_place(module, ns):
    # Modules made and freed one after another often reuse one address.
    for n in range(50):
        ns['pd'] = new_pandas('module %d' % n)
        if read(module) != ('iters', 'module %d' % n):
            return False
    return True


def case_slot_class_attribute(module, ns):
    member = Column.__dict__['values']
    Column.values = property(lambda self: (None, 'property'))
    try:
        return read(module) == ('property',)
    finally:
        Column.values = member


def case_slot_given_another_slots_descriptor(module, ns):
    ns['pd'] = new_pandas('pair', Pair)
    first = read(module) == ('iters', 'pair')
    member = Pair.__dict__['values']
    Pair.values = Pair.__dict__['other']
    try:
        return first and read(module) == ('other slot',)
    finally:
        Pair.values = member


def case_slot_emptied(module, ns):
    del ns['pd'].table['iters'].values
    return read(module) == 'AttributeError'


def case_object_class_assigned(module, ns):
    ns['pd'].table['iters'].__class__ = other_column()
    return read(module) == ('other column',)


def case_instance_dict_changed(module, ns):
    ns['pd'] = new_pandas('dict', DictColumn)
    first = read(module) == ('iters', 'dict')
    ns['pd'].table['iters'].values = (None, 'changed')
    return first and read(module) == ('changed',)


def store_values(column, values):
    """One store site, which the interpreter specialises once it has run a few times."""
    column.values = values


def case_instance_dict_stored_through_a_specialised_site(module, ns):
    # The site is specialised on columns that still keep their attributes in the interpreter's
    # own place (3.11 and later), before the reader reads this column's dictionary.
    for _ in range(64):
        store_values(DictColumn(None), None)
    ns['pd'] = one_column_pandas('stored')
    outcome = [read(module) == ('one', 'stored'), read(module) == ('one', 'stored')]
    for tag in ('one', 'two', 'three'):
        store_values(ns['pd'].column, (None, tag))
        outcome.append(read(module) == (tag,))
    ns['pd'].column.values = (None, 'generic')
    return all(outcome) and read(module) == ('generic',)


def case_instance_dict_replaced_then_stored(module, ns):
    ns['pd'] = one_column_pandas('replaced')
    column = ns['pd'].column
    first = read(module) == ('one', 'replaced')
    column.__dict__ = {'values': (None, 'replaced')}
    second = read(module) == ('replaced',)
    for _ in range(64):
        store_values(column, (None, 'stored'))
    third = read(module) == ('stored',)
    vars(column)['values'] = (None, 'through vars')
    return first and second and third and read(module) == ('through vars',)


def case_instance_dict_entry_deleted(module, ns):
    ns['pd'] = one_column_pandas('deleted')
    first = read(module) == ('one', 'deleted')
    del ns['pd'].column.values
    return first and read(module) == 'AttributeError'


def case_objects_of_one_type_alternate(module, ns):
    tables = [one_column_pandas(tag) for tag in ('left', 'right')]
    outcome = []
    for turn in range(6):
        ns['pd'] = tables[turn % 2]
        outcome.append(read(module) == ('one', ('left', 'right')[turn % 2]))
    return all(outcome)


def case_instance_dict_key_of_its_own_comparison(module, ns):
    # A key that is no text, met before the name, compares in every probe: the answer of a
    # dictionary that holds one is never kept.
    ns['pd'] = one_column_pandas('key')
    column = ns['pd'].column
    key = Colliding('values', None)
    column.__dict__ = {key: None, 'values': (None, 'beside a key')}
    compared, outcome = [], []
    for _ in range(3):
        key.action = compared.append
        outcome.append(read(module) == ('beside a key',))
    return all(outcome) and len(compared) == 3


def case_property_on_a_base_class(module, ns):
    ns['pd'] = new_pandas('dict', DictColumn)
    first = read(module) == ('iters', 'dict')
    Base.values = property(lambda self: (None, 'base property'))
    try:
        return first and read(module) == ('base property',)
    finally:
        del Base.values


def case_namespace_gains_the_name_during_the_probe(module, ns):
    # pd is missing from the namespace and bound in the builtins, where a key of its hash
    # compares unequal, and meanwhile binds pd in the namespace and leaves: that use ends in
    # the builtin, and the next one must find the namespace's binding. The first pd is held:
    # freeing it would free a watched dictionary, whose end moves the watchers' epoch and
    # would hide a stamp taken too late.
    first = ns.pop('pd')

    def bind(key):
        del builtins.__dict__[key]
        ns['pd'] = new_pandas('bound meanwhile')

    # The key first, so that the probe meets it before pd; armed once pd is bound.
    key = Colliding('pd', None)
    builtins.__dict__[key] = None
    builtins.pd = new_pandas('builtin')
    key.action = bind
    try:
        read(module)
        return read(module) == ('iters', 'bound meanwhile')
    finally:
        del builtins.pd
        ns['pd'] = first


def case_module_gains_the_name_during_the_probe(module, ns):
    pandas = ns['pd']
    del pandas.to_numeric

    def bind(key):
        del pandas.__dict__[key]
        pandas.to_numeric = lambda sample: 'bound meanwhile'

    pandas.__dict__[Colliding('to_numeric', bind)] = None
    read(module)
    return read(module) == 'bound meanwhile'


# The report's method calls: a panel's methods are functions of its class, which the module
# calls with the panel first, unless the panel's own dictionary binds the name.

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


CASES = [(name[len('case_'):], function) for name, function in sorted(globals().items())
         if name.startswith('case_')]


def run_cases(module):
    """{case: whether the reader saw every change}; the namespace is put back after each."""
    ns = module.__dict__
    saved = dict(ns)
    outcome = {}
    try:
        for name, case in CASES:
            ns['pd'] = new_pandas('first')
            seen = read(module) == ('iters', 'first') and read(module) == ('iters', 'first')
            outcome[name] = seen and case(module, ns)
            ns.clear()
            ns.update(saved)
    finally:
        ns.clear()
        ns.update(saved)
        # The interpreter's attribute cache holds the names set above (pd among them) until
        # other names push them out, which moves their reference counts later on.
        sys._clear_type_cache()
    return outcome
