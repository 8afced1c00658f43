#!/usr/bin/env bash
# The configuration commands through the command runner against the stand-in gateway, with a
# throwaway configuration folder.
#   tandorctl_config_test.sh TANDORCTL DEVGATEWAY BUILTIN_GATEWAY_URL EXAMPLE_HOST
# The get_config part needs the built-in origin's port on loopback; when that port is taken the
# rest still runs and the test reports itself skipped (exit 77).
set -uo pipefail
ctl=$1 devgateway=$2 builtin=$3 example_host=$4

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/xdg
config=$XDG_CONFIG_HOME/vn.tandor.app/config.json
failures=0

check() {  # check WHAT EXPECTED_EXIT EXPECTED_OUTPUT COMMAND...
  local what=$1 want_rc=$2 want=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [[ $rc != "$want_rc" || $out != "$want" ]]; then
    printf 'FAIL %s\n  want (%s): %s\n  got  (%s): %s\n' "$what" "$want_rc" "$want" "$rc" "$out"
    failures=$((failures + 1))
  fi
}

check_file() {  # check_file WHAT EXPECTED_TEXT
  local got
  got=$(cat "$config" 2>/dev/null; printf x)
  if [[ ${got%x} != "$2" ]]; then
    printf 'FAIL %s\n  want file: %s\n  got file:  %s\n' "$1" "$2" "${got%x}"
    failures=$((failures + 1))
  fi
}

start_gateway() {  # start_gateway PORT ARGS... ; sets $origin, or returns 1
  local log=$work/gateway.$RANDOM
  "$devgateway" --port "$@" >"$log" 2>"$log.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    origin=$(sed -n 's/^listening on //p' "$log")
    [[ -n $origin ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

https_only="Máy chủ AI trên Internet phải dùng https:// (http chỉ dùng cho máy nội bộ)"

# Address checks need no gateway.
check "single-label name" 0 "http://intranet" "$ctl" check-address " intranet "
check "company host" 0 "https://$example_host" "$ctl" check-address "$example_host"
check "company host over http" 1 "$https_only" "$ctl" check-address "http://$example_host"
check "public IPv4 over http" 1 "$https_only" "$ctl" check-address "http://172.32.0.1"
check "white space inside" 1 "Địa chỉ không được có dấu cách (ví dụ đúng: $example_host hoặc localhost:8080)" \
  "$ctl" check-address "a b"

start_gateway 0 || { echo "FAIL stand-in gateway did not start"; exit 1; }
gateway=$origin
port=${gateway##*:}

# Setup through a typed address writes the file only after the gateway answered.
check "setup_gateway" 0 "\"$gateway\"" "$ctl" setup_gateway "{\"address\":\"127.0.0.1:$port/\"}"
check_file "written format" "{
  \"gateway_url\": \"$gateway\",
  \"company\": {
    \"tenant_id\": \"congty-dev\",
    \"client_id\": \"veltrim-desktop\",
    \"gateway_scope\": \"api://veltrim-gateway/access\",
    \"authority_host\": \"$gateway/identity\"
  }
}"
info=$("$ctl" server_info)
[[ $info == *'"registration":"open"'* ]] || { echo "FAIL server_info: $info"; failures=$((failures + 1)); }

# Failures change nothing on disk, an invalid file included.
mkdir -p "$(dirname "$config")"
printf '{"gateway_url": 1' >"$config"
check "setup with http to the Internet" 1 "$https_only" "$ctl" setup_gateway '{"address":"http://8.8.8.8"}'
check "setup of an unreachable gateway" 1 "Không kết nối được http://127.0.0.1:1. Kiểm tra lại địa chỉ hoặc mạng." \
  "$ctl" setup_gateway '{"address":"127.0.0.1:1"}'
check_file "invalid file kept" '{"gateway_url": 1'
out=$("$ctl" get_config 2>&1)
[[ $out == "File cấu hình $config không hợp lệ: "* ]] || { echo "FAIL get_config on an invalid file: $out"; failures=$((failures + 1)); }
check_file "invalid file kept by get_config" '{"gateway_url": 1'

# A file nested deep enough to overflow a recursive reader, and one whose error quotes half a
# character: each is reported like any other invalid file, as valid UTF-8.
head -c 100000 /dev/zero | tr '\0' '[' >"$config"
out=$("$ctl" get_config 2>&1)
rc=$?
[[ $rc == 1 && $out == "File cấu hình $config không hợp lệ: nesting deeper than 512 levels at line 1, column 513" ]] ||
  { echo "FAIL get_config on a deep file ($rc): ${out:0:200}"; failures=$((failures + 1)); }
printf '{"gateway_url": \xc3\xa9}' >"$config"
out=$("$ctl" get_config 2>&1)
rc=$?
if [[ $rc != 1 || $out != "File cấu hình $config không hợp lệ: "* ]] || ! iconv -f UTF-8 -t UTF-8 <<<"$out" >/dev/null 2>&1; then
  echo "FAIL get_config on a file with half a character ($rc): $out"
  failures=$((failures + 1))
fi

check "reset_config" 0 "null" "$ctl" reset_config
[[ ! -e $config ]] || { echo "FAIL reset_config left the file"; failures=$((failures + 1)); }

# get_config for the built-in gateway, when its loopback port can be had here.
skipped=0
builtin_port=${builtin##*:}
# The stand-in shares ports (SO_REUSEPORT), so a port that already answers counts as taken.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [[ $builtin =~ ^http://127\.0\.0\.1:[0-9]+$ ]] && ! port_taken "$builtin_port" &&
  start_gateway "$builtin_port" --no-company; then
  check "get_config with no file" 0 "{\"config_path\":\"$config\",\"gateway_url\":\"$builtin\",\"locked\":true}" "$ctl" get_config
  check_file "get_config writes the file" "{
  \"gateway_url\": \"$builtin\",
  \"company\": null
}"
  # A file that points elsewhere is re-pointed at the built-in gateway.
  check "setup elsewhere" 0 "\"$gateway\"" "$ctl" setup_gateway "{\"address\":\"$gateway\"}"
  check "get_config re-points" 0 "{\"config_path\":\"$config\",\"gateway_url\":\"$builtin\",\"locked\":true}" "$ctl" get_config
else
  echo "SKIP get_config: the built-in origin $builtin cannot be served here"
  skipped=1
fi
check "gateway_locked" 0 "true" "$ctl" gateway_locked

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
((skipped)) && exit 77
echo "all checks passed"
