"""The live web view of `trendchart RUN... --serve [HOST:]PORT`: a page that follows the runs
in a browser, fed by push (server-sent events) from the same incremental readers as --watch.

    feed.py     the runs as series, read incrementally: what changed since a page's last state
    clients.py  the events of every poll, encoded once, in one bounded backlog for all pages
    server.py   the HTTP server: the page, its bundled assets, the event stream, the token,
                the limits that hold against clients that never finish or never read
    wire.py     HTTP/1.1 on the wire: a request's head read, a response made whole
    serve.py    --serve from the command line: start, print the address, stop on Ctrl-C
    static/     the page and the chart library (bundled; nothing is fetched from elsewhere)

Python 3 only (the command line refuses --serve on 2.7 before importing any of this).
"""

POLL = 0.25  # seconds between two reads of the logs (--interval), for pages drawn at once
