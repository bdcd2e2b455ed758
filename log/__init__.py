# The log package: the C++ extension modules trendchart (from src/trendchart/) and rawlog
# (from src/rawlog/), the tables they share (schemas.py) and the command line (cli/).
# Run from the source tree, where this directory is found first on sys.path, the package also
# takes in the other log/ packages on sys.path, such as build/log/ that holds the built module.
__path__ = __import__('pkgutil').extend_path(__path__, __name__)

# The package's version, written here alone: pyproject.toml and setup.py read it from this
# line, `trendchart --version` prints it.
__version__ = '0.1.0'
