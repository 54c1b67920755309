#!/usr/bin/env bash
# A Debian 13 root on a Debian 12 machine, for the Debian 13 leg: made with
# debootstrap, kept outside any source tree and shared by every clone on the
# machine, and a way to run a command in it on a clone of the tree.
#
#   debian13_root.sh ensure PACKAGE...
#       make the root with these packages, or make it anew when the list (or
#       the mirror) differs from the one it was made with
#   debian13_root.sh run [--tree DIR] [--build DIR] [--] COMMAND [ARG...]
#       run COMMAND inside the root, in DIR (default: the current folder),
#       with DIR bind-mounted at the same path and DIR/build/debian13 (or
#       --build) mounted over DIR/build, so the root's builds never meet
#       the machine's
#   debian13_root.sh path
#       print where the root is
#
# Needs root. Every run has a mount namespace of its own: its mounts (/proc,
# /dev, /sys, a private /tmp and /dev/shm, the tree) are seen by no other
# process and go with it however it ends; a trap unmounts them as well. Runs
# share the root under a shared lock; making it anew takes the lock alone.
# QVX_DEBIAN13_CACHE (default /var/cache/qvx) holds the root, its lock and the
# downloaded packages; QVX_DEBIAN13_MIRROR overrides the mirror.
set -euo pipefail

cache=${QVX_DEBIAN13_CACHE:-/var/cache/qvx}
root=$cache/debian13-root
lock=$cache/debian13-root.lock
stamp_name=.qvx-root-packages
suite=trixie

die() {
  echo "debian13-root: $*" >&2
  exit 1
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
}

# The mirror of the machine's own apt sources (the one its packages come
# from), else Debian's.
mirror() {
  if [ -n "${QVX_DEBIAN13_MIRROR:-}" ]; then
    echo "$QVX_DEBIAN13_MIRROR"
    return
  fi
  local uri
  uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}

# What a root is made from: the suite, the mirror and the sorted package list.
wanted_stamp() {
  printf 'suite %s\nmirror %s\n' "$suite" "$(mirror)"
  printf '%s\n' "$@" | sort -u | sed 's/^/package /'
}

# Mounts what a chroot needs under $1, undone by the caller's namespace.
mount_system() {
  local r=$1
  mount -t proc proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount --make-rslave "$r/sys"
  mount --rbind /dev "$r/dev"
  mount --make-rslave "$r/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
}

# Makes the root in a fresh folder, then puts it in place of the old one.
build_root() {
  local m new
  m=$(mirror)
  new=$root.new
  rm -rf "$new"
  mkdir -p "$cache/debs" "$cache/apt-archives/partial"
  echo "debian13-root: debootstrap $suite from $m into $new" >&2
  debootstrap --variant=minbase --cache-dir="$cache/debs" "$suite" "$new" "$m" >"$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed (log: $cache/debootstrap.log)"
  echo "deb $m $suite main" >"$new/etc/apt/sources.list"
  echo "debian13-root: installing ${#} packages" >&2
  # In a namespace of its own, so that its mounts go with it.
  unshare --mount --propagation private bash -euo pipefail -c '
    new=$1 archives=$2
    shift 2
    mount -t proc proc "$new/proc"
    mount --rbind /dev "$new/dev"
    mount --make-rslave "$new/dev"
    mount --bind "$archives" "$new/var/cache/apt/archives"
    cp /etc/resolv.conf "$new/etc/resolv.conf"
    chroot "$new" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive chroot "$new" apt-get install -y -q "$@"
  ' bash "$new" "$cache/apt-archives" "$@" >"$cache/install.log" 2>&1 ||
    die "installing the packages failed (log: $cache/install.log)"
  wanted_stamp "$@" >"$new/$stamp_name"
  if [ -d "$root" ]; then
    mv "$root" "$root.old"
    mv "$new" "$root"
    rm -rf "$root.old"
  else
    mv "$new" "$root"
  fi
}

ensure() {
  need_root
  [ $# -gt 0 ] || die "ensure: no packages named"
  mkdir -p "$cache"
  exec 9>"$lock"
  if ! flock -n -x 9; then
    echo "debian13-root: waiting for the root's other users" >&2
    flock -x 9
  fi
  if [ -f "$root/$stamp_name" ] && [ "$(cat "$root/$stamp_name")" = "$(wanted_stamp "$@")" ]; then
    echo "debian13-root: $root is up to date ($(cat "$root/etc/debian_version"))" >&2
    return 0
  fi
  local start=$SECONDS
  build_root "$@"
  echo "debian13-root: made $root ($(cat "$root/etc/debian_version")) in $((SECONDS - start)) s" >&2
}

run() {
  need_root
  local tree=$PWD build=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --tree) tree=$2; shift 2 ;;
      --build) build=$2; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || die "run: no command given"
  tree=$(cd "$tree" && pwd -P)
  build=${build:-$tree/build/debian13}
  [ -d "$root" ] || die "no root at $root: make it with ./dev debian13 (or: $0 ensure PACKAGE...)"
  case "$tree" in
    / | /proc* | /sys* | /dev* | /tmp | "$cache"*) die "run: $tree cannot be mounted as a tree" ;;
  esac
  mkdir -p "$build" "$tree/build"
  exec 9>"$lock"
  if ! flock -n -s 9; then
    echo "debian13-root: waiting while the root is being made" >&2
    flock -s 9
  fi
  # The environment inside: a fixed one, with the project's own settings.
  local pass=() v
  for v in $(compgen -e); do
    case "$v" in QVX_* | CI | TERM) pass+=("$v=${!v}") ;; esac
  done
  exec unshare --mount --propagation private bash -euo pipefail -c "$(declare -f mount_system)"'
    root=$1 tree=$2 build=$3
    shift 3
    cleanup() {
      # What the command left running in this namespace (a persistent
      # wineserver, say) would keep it and its mounts alive: only this run
      # started processes in it.
      local self p
      self=$(readlink /proc/$$/ns/mnt)
      for p in /proc/[0-9]*; do
        p=${p#/proc/}
        if [ "$p" != $$ ] && [ "$(readlink "/proc/$p/ns/mnt" 2>/dev/null)" = "$self" ]; then
          kill -9 "$p" 2>/dev/null || true
        fi
      done
      # Innermost first; the namespace drops whatever is left when it ends.
      umount "$root$tree/build" 2>/dev/null || true
      umount "$root$tree" 2>/dev/null || true
      umount "$root/tmp" "$root/dev/shm" 2>/dev/null || true
      umount -R "$root/dev" "$root/sys" "$root/proc" 2>/dev/null || true
    }
    trap cleanup EXIT
    trap "exit 130" INT TERM HUP
    mount_system "$root"
    mkdir -p "$root$tree"
    mount --bind "$tree" "$root$tree"
    mount --bind "$build" "$root$tree/build"
    n=0
    for a in "$@"; do [ "$a" = --- ] && break; n=$((n + 1)); done
    envs=("${@:1:n}")
    shift $((n + 1))
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 \
      "${envs[@]}" /bin/bash -c "mkdir -p \"\$HOME\" && cd \"\$1\" && shift && exec \"\$@\"" bash "$tree" "$@"
  ' "$0" "$root" "$tree" "$build" "${pass[@]}" --- "$@"
}

case "${1:-}" in
  ensure) shift; ensure "$@" ;;
  run) shift; run "$@" ;;
  path) echo "$root" ;;
  *)
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
