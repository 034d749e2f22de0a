#!/bin/sh
# The scale-across sample job of scripts/run-local --clusters 3, submitted on the main cluster
# with gnsubmit -S -X "east west": one step of two nodes, one task each, in the default class.
# Each task runs in the directory gnsubmit runs in and adds its line to sample-sa.tasks there
# (the tasks share the step's output file, which each task's start empties).
#GN job_name = sample-scale-across
#GN node_min = 2
#GN tasks_per_node = 1
#GN wall_clock_limit = 00:10:00
#GN output = sample-sa.out
#GN error = sample-sa.err
sleep 5
echo "scale-across sample task ran at $(date)" >>sample-sa.tasks
