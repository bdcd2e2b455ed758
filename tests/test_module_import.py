# The import of log.trendchart: a library that fails to import fails it (with
# what was bound by then), the module imports through builtins.__import__ and
# binds what it returned, and the version check warns once, or fails the import
# when warnings are errors.
import pytest

from conftest import SOURCE_FILE, VERSION_WARNING, version_check_build
from isolated import run_script
from versions import PY2

# Makes one library unimportable (a None entry in the module table is how the
# interpreter marks a module that is not to be found) and notes the module's
# namespace at each of its own imports, under the top-level name imported.
FAILED_IMPORT = '''
    import json, sys, traceback
    try:
        import __builtin__ as builtins
    except ImportError:
        import builtins
    import log
    out, blocked = sys.argv[1], sys.argv[2]
    for name in sys.argv[3:]:
        __import__(name)

    seen = {}
    namespaces = []
    real_import = builtins.__import__

    def watch(name, globals=None, *args, **kwargs):
        if isinstance(globals, dict) and globals.get('__name__') == 'log.trendchart':
            namespaces.append(globals)
            seen[name.split('.')[0]] = {
                'keys': sorted(globals),
                'pd is pandas': globals.get('pd') is sys.modules.get('pandas'),
                'plt is pyplot': globals.get('plt') is sys.modules.get('matplotlib.pyplot')}
        return real_import(name, globals, *args, **kwargs)

    builtins.__import__ = watch
    saved = sys.modules.get(blocked)
    sys.modules[blocked] = None
    failure = None
    try:
        import log.trendchart
    except Exception as error:
        failure = error, sys.exc_info()[2]
    builtins.__import__ = real_import
    # what the same imports give when made here, for Python 3, whose messages differ by case
    direct = {}
    for name in ('pandas', 'matplotlib.pyplot', 'os'):
        try:
            __import__(name)
        except ImportError as error:
            direct[name] = [type(error).__name__, str(error)]
    # unblocked before the traceback is read: reading it may import the library (os)
    if saved is None:
        del sys.modules[blocked]
    else:
        sys.modules[blocked] = saved
    if failure:
        error, tb = failure
        # the watch's own frames left out
        result = {'type': type(error).__name__, 'message': str(error),
                  'tb': [list(entry)[:3] for entry in traceback.extract_tb(tb)
                         if entry[2] != 'watch']}
    else:
        result = {'type': None}
    result['direct'] = direct
    result['seen'] = seen
    result['keys after'] = sorted(namespaces[-1]) if namespaces else None
    with open(out, 'w') as f:
        json.dump(result, f)
'''

UNBOUND_AFTER_FAILURE = ['get_train_data', 'get_test_data', 'show_logs', '__test__']


@pytest.mark.parametrize('blocked, preloaded, message, asked, line, bound, unbound', [
    ('pandas', [], 'pandas', 'pandas', 1, [], ['pd', 'plt', 'os']),
    ('matplotlib', ['pandas'], 'matplotlib.pyplot', 'matplotlib', 2, ['pd'], ['plt', 'os']),
    ('os', ['pandas', 'matplotlib.pyplot'], 'os', 'os', 3, ['pd', 'plt'], ['os']),
])
def test_failed_library_import_fails_the_import(tmpdir, blocked, preloaded, message, asked, line,
                                                bound, unbound):
    result = run_script(tmpdir, FAILED_IMPORT, blocked, *preloaded)
    if PY2:
        assert result['type'] == 'ImportError'
        assert result['message'] == 'No module named %s' % message
    else:
        assert [result['type'], result['message']] == result['direct'][message]
        assert result['type'] == 'ModuleNotFoundError'
    module_entries = [entry for entry in result['tb'] if entry[0] == SOURCE_FILE]
    assert module_entries == [[SOURCE_FILE, line, 'init log.trendchart']]
    assert result['tb'][-1] == module_entries[0]
    # what was bound when the failing import was made, and after the failure
    keys = set(result['seen'][asked]['keys'])
    assert set(bound) <= keys and not keys & set(unbound + UNBOUND_AFTER_FAILURE)
    assert '__builtins__' in keys
    if 'pd' in bound:
        assert result['seen'][asked]['pd is pandas']
    if 'plt' in bound:
        assert result['seen'][asked]['plt is pyplot']
    after = set(result['keys after'])
    assert set(bound) <= after and not after & set(unbound + UNBOUND_AFTER_FAILURE)


# A replacement __import__ that notes every call; for the module's own calls it
# answers with stand-ins, and on the first of them it hands over to a second
# replacement, which only an __import__ fetched afresh for each import meets.
RECORDED_IMPORTS = '''
    import json, sys, types
    try:
        import __builtin__ as builtins
    except ImportError:
        import builtins
    out = sys.argv[1]
    real_import = builtins.__import__
    calls = []
    stand_ins = {}

    def replacement(tag):
        def hook(*args, **kwargs):
            calls.append((tag, args, kwargs))
            globals_ = args[1] if len(args) > 1 else None
            if isinstance(globals_, dict) and globals_.get('__name__') == 'log.trendchart':
                if tag == 'first':
                    builtins.__import__ = second
                return stand_ins.setdefault(args[0], types.ModuleType('stand-in ' + args[0]))
            return real_import(*args, **kwargs)
        return hook

    first, second = replacement('first'), replacement('second')
    builtins.__import__ = first
    import log.trendchart as module
    builtins.__import__ = real_import
    namespace = module.__dict__
    own = [(tag, args, kwargs) for tag, args, kwargs in calls
           if len(args) > 1 and isinstance(args[1], dict)
           and args[1].get('__name__') == 'log.trendchart']
    locals_ = [args[2] for _, args, _ in own]
    result = {
        'calls': [{'tag': tag, 'count': len(args), 'keywords': sorted(kwargs),
                   'name': args[0], 'globals is namespace': args[1] is namespace,
                   'locals': [type(args[2]).__name__, args[2]],
                   'fromlist': [type(args[3]).__name__, args[3]],
                   'level': [type(args[4]).__name__, args[4]]}
                  for tag, args, kwargs in own],
        'distinct locals': len(set(map(id, locals_))) == len(locals_),
        'bound': {'pd': namespace['pd'] is stand_ins.get('pandas'),
                  'plt': namespace['plt'] is stand_ins.get('matplotlib.pyplot'),
                  'os': namespace['os'] is stand_ins.get('os')},
    }
    with open(out, 'w') as f:
        json.dump(result, f)
'''


@pytest.fixture(scope='module')
def recorded_imports(tmpdir_factory):
    return run_script(tmpdir_factory.mktemp('imports'), RECORDED_IMPORTS)


def test_module_imports_through_builtins_import(recorded_imports):
    def call(tag, name, fromlist):
        return {'tag': tag, 'count': 5, 'keywords': [], 'name': name,
                'globals is namespace': True, 'locals': ['dict', {}],
                'fromlist': ['list', fromlist], 'level': ['int', -1 if PY2 else 0]}

    assert recorded_imports['calls'] == [
        call('first', 'pandas', []),
        call('second', 'matplotlib.pyplot', ['*']),
        call('second', 'os', []),
    ]
    assert recorded_imports['distinct locals']


def test_module_binds_what_import_returned(recorded_imports):
    assert recorded_imports['bound'] == {'pd': True, 'plt': True, 'os': True}


@pytest.fixture(scope='module')
def built_for_minor_6():
    """A build of the module that claims to be made for minor version 6 of the
    running major version."""
    return version_check_build()


VERSION_CHECK = '''
    import json, sys, traceback, warnings
    out, mode = sys.argv[1], sys.argv[2]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(mode)
        try:
            import log.trendchart
        except Exception as error:
            tb = sys.exc_info()[2]
            result = {'type': type(error).__name__, 'message': str(error),
                      'tb': [list(entry)[:3] for entry in traceback.extract_tb(tb)],
                      'pandas imported': 'pandas' in sys.modules}
        else:
            result = {'type': None, 'has show_logs': hasattr(log.trendchart, 'show_logs')}
    result['runtime warnings'] = [str(w.message) for w in caught
                                  if issubclass(w.category, RuntimeWarning)]
    result['categories'] = [w.category.__name__ for w in caught if 'compiletime' in str(w.message)]
    with open(out, 'w') as f:
        json.dump(result, f)
'''


def test_matching_build_gives_no_version_warning(tmpdir):
    result = run_script(tmpdir, VERSION_CHECK, 'always')
    assert result['type'] is None
    assert result['categories'] == []
    assert not [text for text in result['runtime warnings'] if 'log.trendchart' in text]


def test_version_mismatch_warns_once_and_imports(tmpdir, built_for_minor_6):
    result = run_script(tmpdir, VERSION_CHECK, 'always', build=built_for_minor_6)
    assert result['type'] is None and result['has show_logs']
    assert result['runtime warnings'] == [VERSION_WARNING]
    assert result['categories'] == ['RuntimeWarning']


def test_version_mismatch_as_error_fails_the_import(tmpdir, built_for_minor_6):
    result = run_script(tmpdir, VERSION_CHECK, 'error', build=built_for_minor_6)
    assert result['type'] == 'RuntimeWarning'
    assert result['message'] == VERSION_WARNING
    assert [entry for entry in result['tb'] if entry[2] == 'init log.trendchart'] == []
    assert not [entry for entry in result['tb'] if entry[0] == SOURCE_FILE]
    assert not result['pandas imported']
