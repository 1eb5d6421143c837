# bash completion for kvarchiv: commands, each command's options, store names where a
# certificate name is asked for, and files elsewhere.

_kvarchiv_store_names() {
  kvarchiv certs 2>/dev/null | cut -f1
}

_kvarchiv() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="keygen import certs export delete rename passwd pack list extract verify demo"
  local global="-s --store --log --no-progress -q --quiet -v --verbose --json -h --help -V --version"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -s|--store|--log) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    -s|--store|-C|--directory)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --log|-p|--passphrase-file|--new-passphrase-file|-o|--output|-k|--key|-t|--to)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --sign|--encrypt|--signer)
      COMPREPLY=($(compgen -W "$(_kvarchiv_store_names)" -- "$cur")); return ;;
    -c|--cipher)
      COMPREPLY=($(compgen -W "aes128 aes192 aes256 3des des rc2 cast5" -- "$cur")); return ;;
    --bits|--days|--key-bits|--skip|--passphrase-fd|-n|--name|-x|--exclude)
      return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local common="-q --quiet -v --verbose -h --help"
  local options=""
  case $command in
    keygen) options="-b --bits -d --days -p --passphrase-file --passphrase-fd" ;;
    import) options="-k --key --ca -n --name -p --passphrase-file --passphrase-fd" ;;
    certs) options="--json" ;;
    export) options="-o --output" ;;
    delete) options="-y --yes" ;;
    passwd) options="-p --passphrase-file --passphrase-fd --new-passphrase-file --remove" ;;
    pack) options="-s --sign -e --encrypt -t --to -c --cipher --key-bits -z --compress -a --armour
                   -x --exclude -f --force -p --passphrase-file --passphrase-fd --allow-expired
                   -j --threads" ;;
    list) options="--json" ;;
    extract) options="-C --directory --stream --overwrite --flat --skip -p --passphrase-file
                      --passphrase-fd --signer --any-signer --json" ;;
    verify) options="-p --passphrase-file --passphrase-fd --signer --any-signer --json" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    return
  fi
  case $command in
    export|delete|rename|passwd)
      COMPREPLY=($(compgen -W "$(_kvarchiv_store_names)" -- "$cur")) ;;
    certs|demo) ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}

complete -o filenames -o bashdefault -F _kvarchiv kvarchiv
