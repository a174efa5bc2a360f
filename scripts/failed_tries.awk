# Reads the output of `ctest --output-on-failure` and prints every test that had a failed try,
# once, in the order of its first failure, with the failed cases its output names (GoogleTest's
# "[  FAILED  ] Suite.Case" and unittest's "FAIL: test_x" / "ERROR: test_x").

function add_case(name, found) {
  if ((name SUBSEP found) in listed) return
  listed[name SUBSEP found] = 1
  cases[name] = cases[name] (cases[name] == "" ? "" : ", ") found
}

/^ *Start +[0-9]+: / { current = ""; next }

/Test +#[0-9]+: / {
  current = ""
  if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/ && match($0, /#[0-9]+: [^ ]+/)) {
    current = substr($0, RSTART, RLENGTH)
    sub(/^#[0-9]+: /, "", current)
    if (!(current in seen)) {
      seen[current] = 1
      order[++count] = current
    }
  }
  next
}

current != "" && match($0, /^\[  FAILED  \] [^ ]+\.[^ ]+/) {
  add_case(current, substr($0, 14, RLENGTH - 13))
}

current != "" && match($0, /^(FAIL|ERROR): [^ ]+/) {
  found = substr($0, RSTART, RLENGTH)
  sub(/^[A-Z]+: /, "", found)
  add_case(current, found)
}

END {
  for (i = 1; i <= count; ++i)
    print order[i] (cases[order[i]] == "" ? "" : " (" cases[order[i]] ")")
}
