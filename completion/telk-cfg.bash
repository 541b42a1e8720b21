# bash completion for telk-cfg: its options, the settings' names, directories for -C, and the
# backups beside the settings file for --restore.
_telk_cfg() {
  # Words as the command line has them: bash itself also parts them at "=".
  local line="${COMP_LINE:0:$COMP_POINT}" words=()
  read -ra words <<<"$line"
  [[ $line == *[[:space:]] ]] && words+=("")
  local count=${#words[@]}
  local current="${words[count - 1]}" previous=""
  [ "$count" -gt 1 ] && previous="${words[count - 2]}"
  local names="sysop_name bbs_name reserved_number data_file_number sounds"
  local settable="sysop_name bbs_name data_file_number sounds"
  COMPREPLY=()
  case "$previous" in
    -C)
      compopt -o dirnames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$current"))
      return 0
      ;;
    --get)
      COMPREPLY=($(compgen -W "$names" -- "$current"))
      return 0
      ;;
    --restore)
      # The backups beside the settings file of the directory the -C options lead to.
      local dir="." i next backup kept=()
      for ((i = 1; i < count - 1; i++)); do
        [ "${words[i]}" = -C ] || continue
        next="${words[i + 1]/#\~/$HOME}"
        case "$next" in
          /*) dir="$next" ;;
          ?*) dir="$dir/$next" ;;
        esac
      done
      for backup in "$dir"/TELK_12.BAK "$dir"/TELK_12.B[0-9][0-9]; do
        [ -f "$backup" ] && [ "${backup##*/}" != TELK_12.B00 ] && kept+=("${backup##*/}")
      done
      COMPREPLY=($(compgen -W "${kept[*]}" -- "$current"))
      return 0
      ;;
    --set)
      case "$current" in
        sounds=*) COMPREPLY=($(compgen -W "sounds=on sounds=off" -- "$current")) ;;
        *=*) ;;
        *)
          compopt -o nospace 2>/dev/null
          COMPREPLY=($(compgen -S = -W "$settable" -- "$current"))
          ;;
      esac
      # Where "=" parts words, bash replaces only what follows it.
      if [[ $current == *=* && $COMP_WORDBREAKS == *=* ]]; then
        COMPREPLY=("${COMPREPLY[@]#*=}")
      fi
      return 0
      ;;
  esac
  COMPREPLY=($(compgen -W "-C --print --get --set --dry-run --check --backups --restore --help
    --version" \
    -- "$current"))
}
complete -F _telk_cfg telk-cfg
