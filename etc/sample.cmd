#!/bin/sh
# The sample job of scripts/run-local: one step in the default class. Its output file is
# taken from the directory gnsubmit runs in. The backfill scheduler plans with each step's
# wall-clock limit; a step that names none takes its class's default (one hour for small).
#GN job_name = sample
#GN wall_clock_limit = 00:10:00
#GN output = sample.out
#GN error = sample.err
sleep 5
echo "sample job ran on $(hostname) at $(date)"
