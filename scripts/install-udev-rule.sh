#!/usr/bin/env bash
# Gives the user at the seat access to the tool's HID devices on this machine: builds the
# checker the udev rule runs if needed, installs it where the rule names it, installs the rule
# into /etc/udev/rules.d, reloads udev and applies the rule to the devices present. Each step
# says what it did; the first that fails ends the script. Root rights come from sudo when needed.
#
#   bash scripts/install-udev-rule.sh [--dry-run]
#
# --dry-run prints the steps and changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

dry_run=false
case "${1:-}" in
  "") ;;
  --dry-run) dry_run=true ;;
  *) echo "usage: bash scripts/install-udev-rule.sh [--dry-run]" >&2; exit 2 ;;
esac

rule=udev/70-upgrade-tool.rules
rule_installed=/etc/udev/rules.d/$(basename "$rule")
checker_built=build/bin/hid_usage_check
# The rule names the checker's installed path; it is read from there, so the two cannot differ.
checker_installed=$(sed -n 's/^PROGRAM=="\([^ "]*\) .*/\1/p' "$rule")
if [ -z "$checker_installed" ]; then
  echo "install-udev-rule: $rule names no checker in a PROGRAM key" >&2
  exit 1
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# step DESCRIPTION COMMAND...: runs the command and says what it did, or only says it (dry run).
step() {
  local what=$1
  shift
  if $dry_run; then
    echo "would $what"
  elif "$@"; then
    echo "did $what"
  else
    echo "install-udev-rule: failed to $what" >&2
    exit 1
  fi
}

build_checker() {
  bash scripts/setup.sh && cmake -S . -B build -G Ninja >/dev/null &&
    cmake --build build --target hid_usage_check
}

step "build $checker_built" build_checker
step "install $checker_built as $checker_installed" \
  $sudo install -D -m 0755 "$checker_built" "$checker_installed"
step "install $rule as $rule_installed" $sudo install -D -m 0644 "$rule" "$rule_installed"
if command -v udevadm >/dev/null || $dry_run; then
  step "reload the udev rules (udevadm control --reload)" $sudo udevadm control --reload
  step "apply them to the hidraw nodes present (udevadm trigger --subsystem-match=hidraw)" \
    $sudo udevadm trigger --subsystem-match=hidraw
else
  echo "no udevadm here: the rule takes effect when udev next starts"
fi
