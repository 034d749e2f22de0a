#!/bin/sh
# The sample job of scripts/run-local: one step in the default class. Its output file is
# taken from the directory gnsubmit runs in.
#GN job_name = sample
#GN output = sample.out
#GN error = sample.err
sleep 5
echo "sample job ran on $(hostname) at $(date)"
