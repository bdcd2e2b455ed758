"""The command line `python -m log` (the `trendchart` console script): its parts, one job a
module. main.py is where it starts."""
