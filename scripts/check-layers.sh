#!/usr/bin/env bash
# Each library folder may include headers only from itself and from the
# folders above it in this order (lowest layer first). Prints every include
# that reaches down and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
ORDER=(util data settings templates web taobao ui widgets printing designer options import addressbook app updater)
declare -A RANK
for i in "${!ORDER[@]}"; do RANK[${ORDER[$i]}]=$i; done

bad=0
for dir in "${ORDER[@]}"; do
  [ -d "$dir" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${rest#*:}")
    [ -n "$target" ] || continue
    [ -n "${RANK[$target]+x}" ] || continue
    if [ "${RANK[$target]}" -gt "${RANK[$dir]}" ]; then
      echo "$file:$line: $dir must not include from $target/ (a layer below it)"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.c' || true)
done
if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "Layer order of includes: ok"
