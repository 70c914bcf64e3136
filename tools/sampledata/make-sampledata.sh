#!/bin/sh
# Makes the sample data again from stand-in sensor recordings:
#   tools/sampledata/make-sampledata.sh [build folder] [output.zip]
# The build makes <build folder>/sampledata.zip (next to the program) the same way.
set -e
build=${1:-build}
output=${2:-$build/sampledata.zip}
cmake --build "$build" --target orvani-make-sampledata
"$build/tools/sampledata/orvani-make-sampledata" "$output"
echo "sample data written to $output"
