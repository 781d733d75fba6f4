#!/bin/sh
# Stands in for "node" in the stress test: a runner that starts at once and waits to be ended.
exec sleep 600
