#!/bin/sh
# scripts/check-docs.sh on trees of its own: a page that keeps every rule
# passes, and each broken rule fails the check with its page, line and reason.
#   check-docs-test.sh <source dir> <work dir>
set -u
source=$1
work=$2
check="$source/scripts/check-docs.sh"

fail() {
  echo "check-docs-test: $*" >&2
  exit 1
}

# A tree whose pages keep every rule: links to a file, a folder and headings
# (punctuation dropped, a repeated heading numbered), links and paths inside
# code left alone, a shown file equal to its block.
good_tree() {
  rm -rf "$1" && mkdir -p "$1/docs" "$1/src" "$1/scripts" || fail "cannot create $1"
  printf 'int main(void) { return 0; }\n' >"$1/src/main.c"
  printf 'exit 0\n' >"$1/scripts/run.sh"
  cat >"$1/README.md" <<'EOF'
# Title

[a page](docs/page.md), [its heading](docs/page.md#whats-new-in-10), [the second setup](docs/page.md#setup-1),
[a folder](src/), [here](#title), [a site](https://example.net/missing.md), `src/main.c`, `src/*.c`.
`[not a link](nowhere.md)` and `build/anything` are code.

```sh
[not a link either](nowhere.md) src/absent.c build/scripts/absent.sh
bash scripts/run.sh
```

<!-- shown: src/main.c -->
```c
int main(void) { return 0; }
```
EOF
  cat >"$1/docs/page.md" <<'EOF'
# Page

## What's new in `1.0`?

## Setup

## Setup

Back to [the README](../README.md#title).
EOF
}

# Each case: a line that breaks one rule, added to the README, and the
# reason the check must give for that line.
cases='missing file|[gone](docs/gone.md)|link to docs/gone.md: docs/gone.md does not exist
missing anchor|[gone](docs/page.md#setup-2)|docs/page.md has no heading whose anchor is "setup-2"
missing anchor here|[gone](#no-such-heading)|README.md has no heading whose anchor is "no-such-heading"
anchor into no page|[gone](src/main.c#top)|an anchor into src/main.c, which is no Markdown page
missing tree path|`src/gone.c` is gone|`src/gone.c` names nothing in the tree'

tree="$work/good"
good_tree "$tree"
out=$(bash "$check" "$tree" 2>&1) || fail "a tree that keeps every rule failed the check: $out"

line=$(($(wc -l <"$tree/README.md") + 1))
echo "$cases" | while IFS='|' read -r name text reason; do
  tree="$work/case"
  good_tree "$tree"
  printf '%s\n' "$text" >>"$tree/README.md"
  out=$(bash "$check" "$tree" 2>&1) && fail "$name: the check passed: $out"
  echo "$out" | grep -q -F "README.md:$line: " || fail "$name: the check did not name README.md:$line: $out"
  echo "$out" | grep -q -F "$reason" || fail "$name: the check did not say \"$reason\": $out"
done || exit 1

# A script that a shell block runs must exist.
tree="$work/case"
good_tree "$tree"
sed -i 's|bash scripts/run.sh|bash scripts/gone.sh --quick|' "$tree/README.md"
out=$(bash "$check" "$tree" 2>&1) && fail "a shell block running a missing script passed the check: $out"
echo "$out" | grep -q -F "scripts/gone.sh names nothing in the tree" || fail "a missing script: $out"

# Shown code that is not its file, byte for byte: a line changed, and one more
# line in the file than in the page.
tree="$work/case"
good_tree "$tree"
printf 'int main(void) { return 1; }\n' >"$tree/src/main.c"
out=$(bash "$check" "$tree" 2>&1) && fail "a changed shown file passed the check: $out"
echo "$out" | grep -q -F "the code shown differs from src/main.c" || fail "a changed shown file: $out"
good_tree "$tree"
printf '\n' >>"$tree/src/main.c"
out=$(bash "$check" "$tree" 2>&1) && fail "a shown file with one more line passed the check: $out"
good_tree "$tree"
sed -i 's|shown: src/main.c|shown: src/gone.c|' "$tree/README.md"
out=$(bash "$check" "$tree" 2>&1) && fail "a shown file that does not exist passed the check: $out"
echo "$out" | grep -q -F "shows src/gone.c, which does not exist" || fail "a missing shown file: $out"
echo "check-docs-test: a good tree passes; each broken link, anchor, path, script and shown file fails"
