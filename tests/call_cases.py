# The call-path cases: every kind of callable that fits a call site of every world, with and
# without a failure, and one case set up: a fresh world, the callable planted at its site,
# and its twin replayed from Python.
import collections
import sys
import traceback

from call_kinds import KINDS_RUN, Probe
from call_worlds import WORLDS, SiteView

Case = collections.namedtuple('Case', 'world site kind raising')


def all_cases():
    cases = []
    for world_name, (make_world, site_names) in WORLDS.items():
        world = make_world()
        for site_name in site_names:
            site = SiteView(world, site_name)
            for kind in KINDS_RUN:
                if not kind.fits(site):
                    continue
                cases.append(Case(world_name, site_name, kind, kind.raises == 'always'))
                if kind.raises == 'can':
                    cases.append(Case(world_name, site_name, kind, True))
    return cases


def case_id(case):
    suffix = ', raising' if case.raising and case.kind.raises == 'can' else ''
    return '%s %s: %s%s' % (case.world, case.site, case.kind.name, suffix)


CASES = all_cases()


# --- running a case --------------------------------------------------------------

Replay = collections.namedtuple('Replay', 'returns error index tail receipts')


class Planting(object):
    """A case set up: a fresh world, the callable planted at its site, and the
    twin replayed from Python."""

    def __init__(self, case):
        self.case, self.kind = case, case.kind
        self.world = WORLDS[case.world][0]()
        self.site = SiteView(self.world, case.site)
        through_probe = case.raising and self.kind.raises == 'can'
        self.probe = Probe(self.site, len(self.site.calls) - 1 if through_probe else None)
        self.planted = self.kind.make(self.probe)
        self.twin = self.kind.make(self.probe) if self.kind.remakes else self.planted
        self.calls, self.markers = self.site.replayed()
        self.handed = set(id(value) for args, kwargs in self.calls
                          for value in list(args) + list(kwargs.values()))

    def replay(self):
        returns = []
        error = index = tail = None
        for index, (args, kwargs) in enumerate(self.calls):
            try:
                value = self.twin(*args, **kwargs)
                if self.kind.iterates:
                    value = list(value)
            except Exception:
                _, error, tb = sys.exc_info()
                tail = traceback.extract_tb(tb)[1:]
                break
            returns.append(value)
        receipts = self.receipts(self.twin, marked=True)
        self.probe.reset()
        return Replay(returns, error, index, tail, receipts)

    def receipts(self, callable_, marked=False):
        if self.kind.receipts is None:
            return None
        calls = self.kind.receipts(self.probe, callable_)
        return [self.marked(call) for call in calls] if marked else calls

    def marked(self, call):
        """A call that the twin was given, with the module's own values back
        as markers: the module makes values equal to these, not these."""
        args, kwargs = call
        mark = lambda value: self.markers.get(id(value), value)
        return (tuple(mark(a) for a in args), dict((k, mark(v)) for k, v in kwargs.items()))

    def run(self, trendchart):
        self.world.plant(self.site.name, self.planted)
        return self.world.run(trendchart)
