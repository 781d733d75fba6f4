#!/bin/bash
# The setup program's own work, run by the self-extracting archive in the folder it unpacked:
# installs the program for the current user and registers its desktop entry. The install keeps a
# copy of this script and setup.conf in the install folder's .setup/, which the "uninstall"
# script beside the program runs with /UNINSTALL.
#
# Parameters (those of the update client's quiet install, plus ours):
#   /S           quiet: no output
#   /UPDATE      started by the program to update itself: it waits for the program to end
#   /R           start the program when done (also after a failure: the old version then)
#   /D=FOLDER    install folder (absolute); default: the folder recorded by the last install
#                when updating or uninstalling, else $XDG_DATA_HOME/<identifier>/app
#   /ARGS ...    everything after it is handed on to the started program
#   /UNINSTALL   remove the installation instead: the install folder (only one that carries the
#                marker), its desktop entry and the URL-scheme registration; refused while the
#                program runs from it
#   /PURGE       with /UNINSTALL: the user's data too (configuration, runner data, token key)
#   --uninstall, --purge: the same as /UNINSTALL and /PURGE; --help (or /?): the setup
#   program's help (help.txt) and nothing else
#
# An update that fails once this setup program has taken it over (/UPDATE) leaves a record in the
# program's data folder, cap-nhat-loi.txt, before the old version is started again: that start,
# and every start for a while after it, leaves this version alone instead of downloading it and
# failing again at once. A successful install removes the record.
#
# The install folder is replaced as a whole: the new files are laid out in a sibling folder,
# then two renames swap it in; a failure at any step leaves the old version as it was. Only a
# folder that this setup program made (its marker file says so) is ever replaced or removed: an
# existing folder without the marker must be empty, and the home folder, its parents and the
# system's folders are refused outright.
set -u
umask 022

# The folder this script lies in: the unpacked archive, or an installation's .setup/.
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=/dev/null
. "$here/setup.conf" # PRODUCT, VERSION, IDENTIFIER, EXECUTABLE, DESCRIPTION, SETUP_KIND

quiet=0
updating=0
relaunch=0
uninstalling=0
purging=0
folder=""
handed_on=()
while (($#)); do
  case "$1" in
    /S) quiet=1 ;;
    /P) ;; # passive: what this program shows anyway (progress lines, no questions)
    /UPDATE) updating=1 ;;
    /R) relaunch=1 ;;
    /UNINSTALL | --uninstall) uninstalling=1 ;;
    /PURGE | --purge) purging=1 ;;
    --help | -h | /\? | /HELP | /help)
      if [[ -r $here/help.txt ]]; then cat -- "$here/help.txt"; else echo "$PRODUCT $VERSION setup"; fi
      exit 0
      ;;
    /D=*) folder=${1#/D=} ;;
    /ARGS)
      shift
      handed_on=("$@")
      break
      ;;
    *)
      echo "$PRODUCT setup: unknown parameter '$1' (parameters: /S /D=FOLDER /R /ARGS ... /UPDATE /UNINSTALL /PURGE; --help says what each does)" >&2
      exit 2
      ;;
  esac
  shift
done
if ((purging && !uninstalling)); then
  echo "$PRODUCT setup: /PURGE goes with /UNINSTALL" >&2
  exit 2
fi
if ((uninstalling && (updating || relaunch))); then
  echo "$PRODUCT setup: /UNINSTALL does not go with /UPDATE or /R" >&2
  exit 2
fi
# It names files and folders that may be removed: nothing but the form make-setup allows.
if [[ ! $IDENTIFIER =~ ^[A-Za-z0-9-]+\.[A-Za-z0-9-]+\.[A-Za-z0-9-]+$ ]]; then
  echo "$PRODUCT setup: unusable identifier '$IDENTIFIER'" >&2
  exit 2
fi

say() {
  ((quiet)) || printf '%s\n' "$*"
}

# A line in the program's diagnostic log, when the program that started this one keeps it: it
# names the file in NIMBREL_LOG_FILE only then. One append write per line, as the program's own
# lines, so that the two never interleave; the file is the user's alone if this makes it.
diagnose() {
  [[ ${NIMBREL_LOG_FILE:-} == /* ]] || return 0
  local line
  printf -v line '%s setup %s: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)" "$VERSION" \
    "${*//[$'\n\r\t']/ }"
  (umask 077 && printf '%s' "$line" >>"$NIMBREL_LOG_FILE") 2>/dev/null
  return 0
}
((updating)) && diagnose "started by the program to update it"

absolute_or_empty() {
  case "$1" in /*) printf '%s' "$1" ;; esac
}

data_home=$(absolute_or_empty "${XDG_DATA_HOME:-}")
if [[ -z $data_home ]]; then
  if [[ -z ${HOME:-} || ${HOME:0:1} != / ]]; then
    echo "$PRODUCT setup: HOME is not set to an absolute folder" >&2
    exit 1
  fi
  data_home=$HOME/.local/share
fi
own_data=$data_home/$IDENTIFIER
location_record=$own_data/install-location
log_file=$own_data/setup.log
# The program's data folder under the XDG configuration folder, as the program finds it.
config_home=$(absolute_or_empty "${XDG_CONFIG_HOME:-}")
[[ -z $config_home && ${HOME:-} == /* ]] && config_home=$HOME/.config
config_data=${config_home:+$config_home/$IDENTIFIER}
failure_record=${config_data:+$config_data/cap-nhat-loi.txt}
# What this setup program carries: "full" (the program's files and Node.js) or "thin" (the
# program's files alone, for the Node.js installed). setup.conf names it; it was always full.
setup_kind=${SETUP_KIND:-full}

# A line in the setup log (after the program's diagnostic log: whoever finds it in the one finds
# it in the other), and on the terminal unless quiet.
log() {
  diagnose "$*"
  mkdir -p -- "$own_data" 2>/dev/null &&
    printf '%s %s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$VERSION" "$*" >>"$log_file" 2>/dev/null
  say "$*"
}

if [[ -n $folder && ${folder:0:1} != / ]]; then
  echo "$PRODUCT setup: /D= needs an absolute folder, not '$folder'" >&2
  exit 2
fi
if [[ -z $folder ]] && ((updating || uninstalling)) && [[ -r $location_record ]]; then
  folder=$(absolute_or_empty "$(head -n 1 "$location_record")")
fi
[[ -n $folder ]] || folder=$own_data/app
# One canonical spelling: no trailing "/", no "." or ".." parts, links of the parent resolved.
folder=$(realpath -m -- "$folder")
if [[ $folder == / || $folder == *$'\n'* ]]; then
  echo "$PRODUCT setup: cannot install into '$folder'" >&2
  exit 2
fi
parent=$(dirname -- "$folder")
name=$(basename -- "$folder")
program=$folder/$EXECUTABLE
marker_name=.$IDENTIFIER.installed
marker=$folder/$marker_name

# The home folder, the folders above it and the system's own folders are never install
# folders, whatever they hold.
refused_folder() {
  local home
  home=$(realpath -m -- "${HOME:-/}")
  [[ $home == "$1" || $home == "$1"/* ]] && return 0
  case "$1" in
    /bin | /boot | /dev | /etc | /home | /lib | /lib32 | /lib64 | /libx32 | /media | /mnt | /opt | \
      /proc | /root | /run | /sbin | /srv | /sys | /tmp | /usr | /usr/* | /var | /var/tmp) return 0 ;;
  esac
  [[ $1 == "$data_home" || $1 == "$own_data" || $1 == "$data_home/applications" ]]
}

# Whether the folder is one this setup program may replace: one it made (the marker holds
# the identifier), or an empty one. A folder that an earlier setup program without the marker
# made is recognised by the install record naming it and the program's own layout in it.
replaceable_folder() {
  [[ -d $1 && ! -L $1 ]] || return 1
  [[ -f $1/$marker_name && $(head -n 1 -- "$1/$marker_name" 2>/dev/null) == "$IDENTIFIER" ]] && return 0
  [[ -z $(find "$1" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null) ]] && return 0
  [[ -r $location_record && $(head -n 1 -- "$location_record") == "$1" &&
    -f $1/$EXECUTABLE && -d $1/may-chay ]]
}

if refused_folder "$folder"; then
  if ((uninstalling)); then
    echo "$PRODUCT setup: '$folder' is the home folder, one above it or a system folder, never an installation; nothing was removed" >&2
  else
    echo "$PRODUCT setup: '$folder' is the home folder, one above it or a system folder; choose a folder of its own, such as $own_data/app" >&2
  fi
  exit 2
fi
if ((!uninstalling)) && [[ -e $folder || -L $folder ]] && ! replaceable_folder "$folder"; then
  echo "$PRODUCT setup: '$folder' already exists and holds files that this setup program did not install; choose a new or empty folder" >&2
  exit 2
fi

# A name as a find -name pattern that matches only itself.
glob_escaped() {
  local text=$1
  text=${text//\\/\\\\}
  text=${text//\*/\\*}
  text=${text//\?/\\?}
  text=${text//\[/\\[}
  printf '%s' "$text"
}
name_pattern=$(glob_escaped ".$name")

# The desktop entry: the application menu and the "nimbrel" URL scheme (the program itself
# never registers the scheme). Exec quoting: the desktop-entry rules for an argument in double
# quotes, then the escapes of a string value.
exec_quoted() {
  local text=$1
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//\`/\\\`}
  text=${text//\$/\\\$}
  text=${text//%/%%}
  text="\"$text\""
  printf '%s' "${text//\\/\\\\}"
}
applications=$data_home/applications
entry=$applications/$IDENTIFIER.desktop
exec_line="Exec=$(exec_quoted "$program") %u"

# Sets `running` to those of the given pids whose process runs one of the files in
# `running_files` (the installed program, by default). The kernel resolves /proc/PID/exe to the
# very file the process runs, so comparing it with the file (-ef) needs no process of its own: a
# readlink process per pid cost seconds on a busy machine. An ended process, or a pid taken by
# another program since, does not count.
running_files=("$program")
find_running() {
  local pid file
  running=()
  for pid; do
    for file in "${running_files[@]}"; do
      if [[ /proc/$pid/exe -ef $file ]]; then
        running+=("$pid")
        break
      fi
    done
  done
}

# Removing an installation: the install folder only when it carries the marker, the desktop
# entry and the install record only when they name this folder, and with /PURGE the user's data.
# Nothing is removed while a program of the folder runs: it would lose its files under it.
if ((uninstalling)); then
  cd / || exit 1
  removed="nothing was installed in $folder"
  if [[ -e $folder || -L $folder ]]; then
    if [[ ! -d $folder || -L $folder || ! -f $marker || -L $marker ||
      $(head -n 1 -- "$marker" 2>/dev/null) != "$IDENTIFIER" ]]; then
      echo "$PRODUCT setup: '$folder' is no installation of this setup program (it lacks the marker $marker_name); nothing was removed" >&2
      exit 2
    fi
    running_files=("$program" "$folder/node")
    pids=(/proc/[0-9]*)
    find_running "${pids[@]#/proc/}"
    if ((${#running[@]})); then
      echo "$PRODUCT setup: $PRODUCT runs from '$folder' (pid ${running[*]}); close it, then uninstall again; nothing was removed" >&2
      exit 1
    fi
    # The marker goes last, so that a removal stopped half-way can be run again.
    if ! find "$folder" -mindepth 1 -maxdepth 1 ! -name "$marker_name" -exec rm -rf -- {} + ||
      ! rm -f -- "$marker" || ! rmdir -- "$folder"; then
      echo "$PRODUCT setup: could not remove everything in '$folder'" >&2
      exit 1
    fi
    # Earlier versions that an interrupted install left beside it.
    while IFS= read -r -d '' beside; do
      [[ -f $beside/$marker_name && $(head -n 1 -- "$beside/$marker_name" 2>/dev/null) == "$IDENTIFIER" ]] &&
        rm -rf -- "$beside"
    done < <(find "$parent" -mindepth 1 -maxdepth 1 -type d -name "$name_pattern.old.*" -print0 2>/dev/null)
    removed="uninstalled $PRODUCT from $folder"
  fi
  # The desktop entry, and with it the "nimbrel" URL scheme: the desktop's handler table is
  # made again without it.
  if [[ -f $entry && ! -L $entry ]] && grep -qxF -- "$exec_line" "$entry"; then
    rm -f -- "$entry"
    if command -v update-desktop-database >/dev/null; then
      update-desktop-database -q "$applications" 2>/dev/null || true
    fi
  fi
  [[ -f $location_record && $(head -n 1 -- "$location_record") == "$folder" ]] &&
    rm -f -- "$location_record"
  if ((!purging)); then
    if [[ -d $own_data ]]; then
      log "$removed; the user's data is kept"
    else
      say "$removed; the user's data is kept"
    fi
    exit 0
  fi

  # The program's data folder (configuration, the runner's home).
  if [[ -n $config_data ]]; then
    if [[ -L $config_data ]]; then
      say "Left $config_data: a link, not the data folder itself"
    elif [[ -d $config_data ]]; then
      rm -rf -- "$config_data" || { echo "$PRODUCT setup: could not remove $config_data" >&2; exit 1; }
    fi
  fi
  # The token key, where the program keeps it: the Secret Service's item of its schema and
  # identifier, or the key file beside the setup records.
  if command -v secret-tool >/dev/null; then
    if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} || -S ${XDG_RUNTIME_DIR:-/nonexistent}/bus ]]; then
      timeout 30 secret-tool clear xdg:schema nimbrel.TokenKey application "$IDENTIFIER" \
        </dev/null >/dev/null 2>&1 || true
    fi
  else
    say "The keyring was not asked for the token key (secret-tool, of libsecret-tools, is missing)"
  fi
  # The web engine's data (cookies, storage) and cache, in the folders the program names by
  # the identifier.
  cache_home=$(absolute_or_empty "${XDG_CACHE_HOME:-}")
  [[ -z $cache_home && ${HOME:-} == /* ]] && cache_home=$HOME/.cache
  for engine in "$own_data/webkit" ${cache_home:+"$cache_home/$IDENTIFIER/webkit"}; do
    [[ -d $engine && ! -L $engine && ! -L ${engine%/webkit} ]] || continue
    rm -rf -- "$engine" || { echo "$PRODUCT setup: could not remove $engine" >&2; exit 1; }
  done
  [[ -n $cache_home && -d $cache_home/$IDENTIFIER && ! -L $cache_home/$IDENTIFIER ]] &&
    rmdir -- "$cache_home/$IDENTIFIER" 2>/dev/null
  if [[ -d $own_data && ! -L $own_data ]]; then
    rm -f -- "$own_data/token-key" "$location_record" "$location_record.tmp" "$log_file"
    find "$own_data" -mindepth 1 -maxdepth 1 -type f -name '.token-key.tmp-*' -delete 2>/dev/null
    rmdir -- "$own_data" 2>/dev/null || say "Left $own_data: it holds files $PRODUCT did not make"
  fi
  # The program's diagnostic log and its older file, in the user's state folder.
  state_home=$(absolute_or_empty "${XDG_STATE_HOME:-}")
  [[ -z $state_home && ${HOME:-} == /* ]] && state_home=$HOME/.local/state
  own_state=${state_home:+$state_home/$IDENTIFIER}
  if [[ -n $own_state && -d $own_state && ! -L $own_state ]]; then
    rm -f -- "$own_state/nimbrel.log" "$own_state/nimbrel.log.1"
    rmdir -- "$own_state" 2>/dev/null || say "Left $own_state: it holds files $PRODUCT did not make"
  fi
  say "$removed; the user's data is removed"
  exit 0
fi

# Node.js travels compressed on its own (node.gz), with the digest of the unpacked file
# (node.sha256). An install that already holds that very build keeps it: the new folder gets a
# hard link to the installed file (laid out below) instead of 120 MB unpacked and written again.
# The installed file counts as that build while it is the file the last install recorded with
# the digest (device, inode, size, modification time): replaced or written to since, it is
# unpacked afresh.
node_digest=""
[[ -r $here/node.sha256 ]] && node_digest=$(head -c 64 -- "$here/node.sha256")
[[ $node_digest =~ ^[0-9a-f]{64}$ ]] || node_digest=""
node_record=.setup/node.identity
file_identity() {
  stat -c '%d:%i:%s:%.9Y' -- "$1" 2>/dev/null
}
unpack_node() {
  gzip -dc -- "$here/node.gz" >"$1" && chmod 755 -- "$1"
}
keep_node=0
if [[ -f $here/node.gz && -n $node_digest && -f $folder/node && ! -L $folder/node &&
  -f $folder/$node_record && ! -L $folder/$node_record ]]; then
  read -r recorded_digest recorded_identity _ <"$folder/$node_record"
  [[ $recorded_digest == "$node_digest" && -n $recorded_identity &&
    $recorded_identity == "$(file_identity "$folder/node")" ]] && keep_node=1
fi
# The thin setup program brings no Node.js: the installed file must be the build it needs, read
# and hashed now, before anything changes (a record can be stale, a file edited in place). Any
# other file, or none, and nothing is installed: the full setup program brings the build. This
# comes before the hand-over, so that the updating program hears of the refusal and takes the
# full release at once.
if [[ $setup_kind == thin ]]; then
  installed_digest=""
  found="no Node.js"
  if [[ -L $folder/node ]]; then
    found="a link in place of node"
  elif [[ -f $folder/node ]]; then
    installed_digest=$(sha256sum -- "$folder/node" 2>/dev/null | cut -c1-64)
    found="Node.js sha256 ${installed_digest:-unreadable}"
  elif [[ -e $folder/node ]]; then
    found="something other than a file in place of node"
  fi
  if [[ -z $node_digest || $installed_digest != "$node_digest" ]]; then
    # The record that made the updating program take the thin release no longer tells the truth
    # of this file: without it, the next update takes the full release.
    [[ -f $folder/$node_record && ! -L $folder/$node_record ]] && rm -f -- "$folder/$node_record"
    log "refused: this thin setup program needs the installed Node.js build sha256 ${node_digest:-unknown}, but $folder holds $found; nothing was installed (the full setup program brings the build)"
    echo "$PRODUCT setup: the installed Node.js is not the build this thin setup program needs; nothing was installed; run the full setup program" >&2
    exit 3
  fi
  keep_node=1
fi
if [[ -f $here/node.gz ]] && ((!keep_node)); then
  if ! unpack_node "$here/app/node"; then
    echo "$PRODUCT setup: could not unpack Node.js into $here; nothing was installed" >&2
    diagnose "failed: could not unpack Node.js into $here; nothing was installed"
    exit 1
  fi
  rm -f -- "$here/node.gz"
fi

# The shared libraries that the program, its web-process extension and Node.js need, asked of
# the dynamic loader as their start would ask it: a machine that lacks one is told which, and
# nothing is changed. In trace mode the loader runs nothing of the file; it lists each library
# and says "not found" of those it cannot find, and which symbol versions are missing.
loader=/lib64/ld-linux-x86-64.so.2
if [[ ! -x $loader ]]; then
  echo "$PRODUCT setup: this machine has no $loader: $PRODUCT runs on x86-64 Linux with the GNU C library; nothing was installed" >&2
  exit 1
fi
# The package that provides a library the program links, where the name is the same for years.
library_package() {
  case "$1" in
    libwebkitgtk-6.0.so.4) echo "Debian/Ubuntu: libwebkitgtk-6.0-4; Fedora: webkitgtk6.0" ;;
    libjavascriptcoregtk-6.0.so.1) echo "Debian/Ubuntu: libjavascriptcoregtk-6.0-1; Fedora: javascriptcoregtk6.0" ;;
    libgtk-4.so.1) echo "Debian/Ubuntu: libgtk-4-1; Fedora: gtk4" ;;
    libsoup-3.0.so.0) echo "Debian/Ubuntu: libsoup-3.0-0; Fedora: libsoup3" ;;
    libsecret-1.so.0) echo "Debian/Ubuntu: libsecret-1-0; Fedora: libsecret" ;;
    libsodium.so.23) echo "Debian/Ubuntu: libsodium23; Fedora: libsodium" ;;
    libcurl.so.4) echo "Debian/Ubuntu: libcurl4 or libcurl4t64; Fedora: libcurl" ;;
    libarchive.so.13) echo "Debian/Ubuntu: libarchive13 or libarchive13t64; Fedora: libarchive" ;;
    libX11.so.6) echo "Debian/Ubuntu: libx11-6; Fedora: libX11" ;;
    libglib-2.0.so.0 | libgobject-2.0.so.0 | libgio-2.0.so.0) echo "Debian/Ubuntu: libglib2.0-0 or libglib2.0-0t64; Fedora: glib2" ;;
    libstdc++.so.6) echo "Debian/Ubuntu: libstdc++6; Fedora: libstdc++" ;;
  esac
}
missing=()
too_old=()
for file in "$here/app/$EXECUTABLE" "$here/app/web-extensions/nimbrel-bridge.so" "$here/app/node"; do
  [[ -f $file ]] || continue
  while IFS= read -r line; do
    line=${line#"${line%%[![:space:]]*}"}
    case "$line" in
      *" => not found") missing+=("${line% => not found}") ;;
      *"version \`"*"' not found"*) too_old+=("${line//"$here/app/"/}") ;;
    esac
  done < <(LD_TRACE_LOADED_OBJECTS=1 "$loader" "$file" 2>&1)
done
if ((${#missing[@]} || ${#too_old[@]})); then
  {
    echo "$PRODUCT setup: this machine lacks shared libraries that $PRODUCT needs; nothing was installed."
    if ((${#missing[@]})); then
      while IFS= read -r library; do
        package=$(library_package "$library")
        echo "  missing: $library${package:+ ($package)}"
      done < <(printf '%s\n' "${missing[@]}" | sort -u)
    fi
    if ((${#too_old[@]})); then
      printf '  older than needed: %s\n' "${too_old[@]}" | sort -u
    fi
    echo "Install them with the system's package manager, then run the setup program again."
  } >&2
  diagnose "failed: this machine lacks shared libraries: $(printf '%s\n' "${missing[@]}" "${too_old[@]}" |
    sort -u | paste -sd ' ')"
  exit 1
fi

# The updating program waits for this byte before it ends: from here on this setup program
# finishes the install (or puts the old version back) and starts the program again. Closed
# right away so that nothing started later holds it.
if [[ ${NIMBREL_SETUP_READY_FD:-} =~ ^[0-9]+$ ]]; then
  { printf 1 >&"$NIMBREL_SETUP_READY_FD"; } 2>/dev/null
  eval "exec ${NIMBREL_SETUP_READY_FD}>&-"
fi
# The updating program also hands over a descriptor that reads end-of-file once it has ended.
end_fd=""
[[ ${NIMBREL_PROGRAM_END_FD:-} =~ ^[0-9]+$ ]] && end_fd=$NIMBREL_PROGRAM_END_FD
unset NIMBREL_SETUP_READY_FD NIMBREL_PROGRAM_END_FD

# Starts the installed program detached, in a session of its own, with the handed-on arguments.
start_program() {
  if [[ -x $program ]]; then
    (cd / && setsid -f "$program" "${handed_on[@]}" </dev/null >/dev/null 2>&1)
  fi
}

# The program downloaded this setup program into a private temporary folder of its own and
# ended without removing it: that copy goes when the setup program is done (the archive's shell
# keeps reading its open file).
remove_downloaded_copy() {
  ((updating)) && [[ ${MS_BUNDLE:-} == /* ]] || return 0
  local bundle_folder
  bundle_folder=$(dirname -- "$MS_BUNDLE")
  if [[ $(basename -- "$MS_BUNDLE") == nimbrel-setup && -O $bundle_folder &&
    $(basename -- "$bundle_folder") =~ ^nimbrel-update-[A-Za-z0-9]{6}$ ]]; then
    rm -f -- "$MS_BUNDLE" && rmdir -- "$bundle_folder" 2>/dev/null
  fi
  return 0
}

# Valid UTF-8 only: what cannot be read as UTF-8 is dropped (iconv), or everything beyond ASCII
# where iconv is missing.
plain_utf8() {
  if command -v iconv >/dev/null; then
    iconv -c -f UTF-8 -t UTF-8 2>/dev/null
  else
    LC_ALL=C tr -d '\200-\377'
  fi
}

# The failed-update record (the program reads it strictly: five lines, each "key=value"): this
# version, the kind of setup program, how many times in a row this version and kind failed (the
# program waits longer after each), the time (UTC) and the failure line, made one line of plain
# text. Written whole or not at all: a temporary file beside it, renamed over it.
record_failure() {
  [[ -n $failure_record ]] || return 0
  local failures=1 previous count reason temporary
  if [[ -f $failure_record ]]; then
    previous=$(head -c 8192 -- "$failure_record" 2>/dev/null)
    if [[ $previous == "phien_ban=$VERSION"$'\n'"loai=$setup_kind"$'\n'"so_lan="* ]]; then
      count=${previous#*$'\n'so_lan=}
      count=${count%%$'\n'*}
      [[ $count =~ ^[1-9][0-9]{0,8}$ ]] && ((count < 999999999)) && failures=$((count + 1))
    fi
  fi
  reason=$(printf '%s' "$1" | LC_ALL=C tr '\000-\037\177' ' ' | head -c 1000 | plain_utf8)
  (umask 077 && mkdir -p -- "$config_data") 2>/dev/null || return 0
  temporary=$(mktemp -- "$config_data/.cap-nhat-loi.txt.tmp-XXXXXX" 2>/dev/null) || return 0
  if printf 'phien_ban=%s\nloai=%s\nso_lan=%s\nluc=%s\nly_do=%s\n' "$VERSION" "$setup_kind" \
    "$failures" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$reason" >"$temporary" &&
    mv -f -- "$temporary" "$failure_record"; then
    return 0
  fi
  rm -f -- "$temporary"
  log "could not record the failure in $failure_record"
}

fail() {
  log "failed: $*"
  ((updating)) && record_failure "$*"
  remove_downloaded_copy
  ((relaunch)) && start_program
  exit 1
}

# The updating program ends right after it started this one; wait for it (bounded: a second
# copy that the user keeps open does not block the update, Linux lets its files be replaced).
# The whole process table is read once; the wait then looks at those pids only: the updating
# program's end comes as end-of-file on its descriptor, any other copy is looked at every 0.1 s.
if ((updating)); then
  pids=(/proc/[0-9]*)
  find_running "${pids[@]#/proc/}"
  if ((${#running[@]})); then
    log "waiting for the program to end (pid ${running[*]})"
    give_up=$((SECONDS + 60))
    if [[ -n $end_fd ]]; then
      read -r -t 60 -u "$end_fd" _ 2>/dev/null
      find_running "${running[@]}"
    fi
    while ((${#running[@]} && SECONDS < give_up)); do
      sleep 0.1
      find_running "${running[@]}"
    done
    ((${#running[@]})) && log "the program still runs (pid ${running[*]}); installing anyway"
  fi
fi
# Nothing started from here on holds it.
[[ -n $end_fd ]] && { eval "exec ${end_fd}<&-"; } 2>/dev/null

mkdir -p -- "$parent" || fail "cannot create $parent"

# A run that died between its two renames left the old version beside the folder: put it back.
if [[ ! -e $folder ]]; then
  leftover=$(find "$parent" -maxdepth 1 -name "$name_pattern.old.*" -type d -printf '%T@ %p\n' 2>/dev/null |
    sort -rn | head -n 1 | cut -d' ' -f2-)
  [[ -n $leftover ]] && mv -T -- "$leftover" "$folder" && log "restored $folder from $leftover"
fi
# Half-made folders of earlier runs that failed, and old versions that a finished swap left.
find "$parent" -maxdepth 1 -name "$name_pattern.new.*" -type d -exec rm -rf -- {} + 2>/dev/null
[[ -e $folder ]] && find "$parent" -maxdepth 1 -name "$name_pattern.old.*" -type d -exec rm -rf -- {} + 2>/dev/null

# The program and the bridge's web-process extension beside it (without it pages get no
# commands): a payload missing either is not installed over a working version.
for needed in "$EXECUTABLE" web-extensions/nimbrel-bridge.so; do
  [[ -f $here/app/$needed ]] || fail "the setup program lacks $needed"
done

# Semantic-version order (the build part aside): status 0 when $1 is newer than $2.
version_newer() {
  local a=${1%%+*} b=${2%%+*} i x y LC_ALL=C
  local -a av bv ap bp
  IFS=. read -r -a av <<<"${a%%-*}"
  IFS=. read -r -a bv <<<"${b%%-*}"
  for i in 0 1 2; do
    x=${av[i]:-0} y=${bv[i]:-0}
    [[ $x =~ ^[0-9]+$ && $y =~ ^[0-9]+$ ]] || return 1
    ((10#$x != 10#$y)) && { ((10#$x > 10#$y)); return; }
  done
  # A pre-release comes before its release; two pre-releases compare part by part.
  [[ $a == *-* ]] || { [[ $b == *-* ]]; return; }
  [[ $b == *-* ]] || return 1
  IFS=. read -r -a ap <<<"${a#*-}"
  IFS=. read -r -a bp <<<"${b#*-}"
  for ((i = 0; i < ${#ap[@]} && i < ${#bp[@]}; i++)); do
    x=${ap[i]} y=${bp[i]}
    [[ $x == "$y" ]] && continue
    if [[ $x =~ ^[0-9]+$ && $y =~ ^[0-9]+$ ]]; then ((10#$x > 10#$y)); return; fi
    [[ $x =~ ^[0-9]+$ ]] && return 1
    [[ $y =~ ^[0-9]+$ ]] && return 0
    [[ $x > $y ]]
    return
  done
  ((${#ap[@]} > ${#bp[@]}))
}

# An older setup program over a newer install replaces it all the same (a way back from a bad
# release), and says so first; quiet, only the setup log notes it.
say_when_replacing_a_newer_version() {
  local installed
  [[ -f $folder/.setup/setup.conf ]] || return 0
  installed=$(sed -n "s/^VERSION=//p" -- "$folder/.setup/setup.conf" | head -n 1)
  installed=${installed//[\'\"]/}
  [[ $installed =~ ^[0-9A-Za-z.+-]+$ ]] || return 0
  if version_newer "$installed" "$VERSION"; then
    log "replacing a newer version: $PRODUCT $installed is installed in $folder; this setup program puts the older $VERSION in its place (the user's data is kept)"
  fi
}
say_when_replacing_a_newer_version

say "Installing $PRODUCT $VERSION into $folder"
staging=$(mktemp -d -- "$parent/.$name.new.XXXXXX") || fail "cannot create a folder beside $folder"
# A rename when the unpacked files are on the same file system, a copy otherwise.
if ! mv -T -- "$here/app" "$staging"; then
  rm -rf -- "$staging"
  fail "cannot lay out the new files beside $folder"
fi
chmod 755 "$staging"
if ((keep_node)); then
  # Unpacked after all where the file system has no hard links.
  # (The thin setup program, which has nothing to unpack, copies the checked file.)
  if ! ln -- "$folder/node" "$staging/node" 2>/dev/null &&
    ! if [[ -f $here/node.gz ]]; then unpack_node "$staging/node"; else cp -- "$folder/node" "$staging/node"; fi; then
    rm -rf -- "$staging"
    fail "cannot lay out Node.js beside $folder"
  fi
fi
# The marker, and the uninstaller: this script with its settings, and "uninstall" beside the
# program to run it for this folder.
if ! printf '%s\n' "$IDENTIFIER" >"$staging/$marker_name" || ! mkdir -- "$staging/.setup" ||
  ! cp -- "$here/installer.sh" "$here/setup.conf" "$staging/.setup/" ||
  { [[ -f $here/help.txt ]] && ! cp -- "$here/help.txt" "$staging/.setup/"; } ||
  ! cat >"$staging/uninstall" <<'UNINSTALL' || ! chmod 755 "$staging/uninstall"; then
#!/bin/bash
# Removes this installation: the folder this script lies in, its desktop entry and the URL-scheme
# registration. /PURGE removes the user's data too (configuration, runner data, token key);
# /S is quiet. Refused while the program runs.
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
exec /bin/bash "$here/.setup/installer.sh" /UNINSTALL "/D=$here" "$@"
UNINSTALL
  rm -rf -- "$staging"
  fail "cannot write into $staging"
fi
# What the next install compares its Node.js with. Without the record it unpacks its own.
if [[ -n $node_digest && -f $staging/node ]]; then
  printf '%s %s\n' "$node_digest" "$(file_identity "$staging/node")" >"$staging/$node_record" ||
    rm -f -- "$staging/$node_record"
fi
# On disk before the swap, so that a crash right after it does not leave empty files.
find "$staging" -type f -exec sync -- {} + 2>/dev/null

old=""
if [[ -e $folder || -L $folder ]]; then
  old=$(mktemp -u -- "$parent/.$name.old.XXXXXX")
  if ! mv -T -- "$folder" "$old"; then
    rm -rf -- "$staging"
    fail "cannot move the installed version aside"
  fi
  if ! mv -T -- "$staging" "$folder"; then
    mv -T -- "$old" "$folder"
    rm -rf -- "$staging"
    fail "cannot move the new version into place"
  fi
else
  if ! mv -T -- "$staging" "$folder"; then
    rm -rf -- "$staging"
    fail "cannot move the new version into place"
  fi
fi

# The new version is in place: an earlier failure no longer holds anything up. It starts now.
# What is left (the old files, the records, the desktop entry) is nothing it needs, and no longer
# holds up its start.
[[ -n $failure_record ]] && rm -f -- "$failure_record"
((relaunch)) && start_program
[[ -n $old ]] && rm -rf -- "$old"

# Where updates find the installation again.
mkdir -p -- "$own_data" && printf '%s\n' "$folder" >"$location_record.tmp" &&
  mv -f -- "$location_record.tmp" "$location_record" ||
  log "could not record the install folder in $location_record"

if mkdir -p -- "$applications" && cat >"$entry.tmp" <<ENTRY && mv -f -- "$entry.tmp" "$entry"; then
[Desktop Entry]
Type=Application
Version=1.0
Name=$PRODUCT
Comment=$DESCRIPTION
$exec_line
Icon=$folder/icons/hicolor/256x256/apps/$IDENTIFIER.png
StartupWMClass=$IDENTIFIER
Terminal=false
Categories=Network;
MimeType=x-scheme-handler/nimbrel;
StartupNotify=true
ENTRY
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$applications" 2>/dev/null || true
  fi
else
  log "could not write the desktop entry $entry"
fi

remove_downloaded_copy
log "installed $PRODUCT $VERSION into $folder"

# How to start the program and how to remove it again, for whoever ran the setup program.
say_how_to_start_and_remove() {
  local shown_program shown_uninstall
  shown_program=$(printf '%q' "$program")
  shown_uninstall=$(printf '%q' "$folder/uninstall")
  say "Start it from the application menu ($PRODUCT), or with: $shown_program"
  say "Remove it with: $shown_uninstall (add /PURGE to remove the user's data too)"
}
((relaunch)) || say_how_to_start_and_remove
exit 0
