#!/usr/bin/env bash
# link_fakes.sh FOLDER: creates FOLDER with links ffmpeg and ffprobe to the fake.
set -eu
mkdir -p "$1"
for tool in ffmpeg ffprobe; do ln -sfn "$(cd "$(dirname "$0")" && pwd)/fake_tool" "$1/$tool"; done
