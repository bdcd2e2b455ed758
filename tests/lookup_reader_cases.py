# The lookup cases of the readers: each runs a reader once, makes one change to what its
# lookups read (the namespace, the builtins, a module, a type, an object's slots or instance
# dictionary), and reads again. The stand-ins for pandas they read through, and a key that
# collides with a name. Plain Python with no test framework (lookup_cases.py says why).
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
