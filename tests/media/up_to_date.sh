# Sourced by the fixture scripts: ends the caller at once when every file of
# "${files[@]}" is in "$out" and was made by this same script, the helpers
# it lists in "${helpers[@]}" and this ffmpeg; else clears the stamp, which
# the caller writes again once all is made.
stamp="$out/.stamp"
want_stamp="$(cat "$0" "${helpers[@]}" | sha256sum | cut -d' ' -f1) $("$ffmpeg" -version | head -n1)"
if [[ -f $stamp && $(<"$stamp") == "$want_stamp" ]]; then
  complete=1
  for f in "${files[@]}"; do [[ -e $out/$f ]] || complete=0; done
  ((complete)) && exit 0
fi
rm -f "$stamp"
