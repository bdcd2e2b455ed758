"""The README and the reference pages against the code: every option the parser knows is in
--help and on the command-line page, every constant a page quotes is the code's, and every
file a page links to is there."""
import io
import os
import re
import subprocess
import sys

import pytest

from log.cli.options import make_parser

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'scripts'))
import docs_values  # noqa: E402


def page_text(path):
    with io.open(path, encoding='utf-8') as page:
        return page.read()


def options():
    return sorted(option for action in make_parser()._actions
                  for option in action.option_strings)


def test_every_option_is_in_help_and_on_the_command_line_page():
    shown = subprocess.check_output([sys.executable, '-m', 'log', '--help'],
                                    universal_newlines=True)
    page = page_text(os.path.join(ROOT, 'docs', 'command-line.md'))
    assert len(options()) > 20
    missing = [(option, where) for option in options()
               for where, text in (('--help', shown), ('docs/command-line.md', page))
               if not re.search(r'(?<![\w-])%s(?![\w-])' % re.escape(option), text)]
    assert missing == []


# the pages quote the live page's constants too, which 2.7 cannot import; one
# interpreter's check covers every page
@pytest.mark.skipif(sys.version_info < (3,), reason='the live page is Python 3 alone')
def test_every_quoted_constant_is_the_codes():
    quotes = 0
    for path in docs_values.pages():
        text = page_text(path)
        quotes += len(docs_values.MARKER.findall(text))
        assert docs_values.mend(text)[1] == [], path
    assert quotes > 0


def test_a_stale_quote_is_found():
    page = '<!-- value log.rawlog.LINE_LIMIT bytes -->2 MiB<!-- /value -->'
    mended, stale = docs_values.mend(page)
    assert stale == [('log.rawlog.LINE_LIMIT', '2 MiB', '1 MiB')]
    assert docs_values.mend(mended)[1] == []


LINK = re.compile(r'\]\(([^)#\s]+)(?:#[^)]*)?\)')


@pytest.mark.parametrize('path', list(docs_values.pages()), ids=os.path.basename)
def test_every_linked_file_is_there(path):
    targets = [target for target in LINK.findall(page_text(path))
               if not re.match(r'[a-z]+:', target)]
    missing = [target for target in targets
               if not os.path.exists(os.path.join(os.path.dirname(path), target))]
    assert missing == []
