#!/usr/bin/env bash
# tools/check_commit_subjects.sh [checkout]: every commit subject after the rule's first
# commit is at most 72 characters (the why goes in the body). Older subjects stay as they
# are: the history of main is not rewritten. Passes with a note where there is no history
# to read (an exported tree, a shallow clone).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
readonly RULE_BASE=19ea7a5b4c7e40a54e07c05ed6b71007d4882683
git rev-parse --git-dir >/dev/null 2>&1 && git cat-file -e "$RULE_BASE^{commit}" 2>/dev/null ||
  { echo "check_commit_subjects: no history to check"; exit 0; }
long=$(git log --format='%h %s' "$RULE_BASE..HEAD" | awk 'length($0) - index($0, " ") > 72')
if [ -n "$long" ]; then
  printf '%s\n' "$long"
  echo "check_commit_subjects: the subjects above are over 72 characters" >&2
  exit 1
fi
echo "check_commit_subjects: $(git rev-list --count "$RULE_BASE..HEAD") subjects of at most 72 characters"
