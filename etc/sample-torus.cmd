#!/bin/sh
# The torus sample job: one step of job type meshara that asks for a block of 2x1x1 base
# partitions in the default class. The central manager places it on a partition of that shape,
# has the partition booted and handed to the submitting user, and frees it when the step ends;
# the execution daemon enters the step as a job of the control system on that partition for as
# long as it runs. Its output file is taken from the directory gnsubmit runs in.
#GN job_name = sample-torus
#GN job_type = meshara
#GN mh_shape = 2x1x1
#GN wall_clock_limit = 00:10:00
#GN output = sample-torus.out
#GN error = sample-torus.err
sleep 20
echo "torus sample job ran on $(hostname) at $(date)"
