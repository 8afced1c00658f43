#!/bin/bash
set -u
# Signs up a personal account on a fresh stand-in gateway, then shows tandorctl chat_send printing
# events as they arrive, and the texts of the scripted faults.
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config
B=${1:?usage: devgateway/demo-chat.sh BUILD_DIR (run inside core/platform/secret_store_test_session.sh)}
CTL=$B/core/app/tandorctl
$B/devgateway/tandor-devgateway --port 0 > $work/dg.out 2> $work/dg.err &
DG=$!
for i in $(seq 100); do grep -q listening $work/dg.out && break; sleep 0.05; done
ORIGIN=$(sed -n 's/listening on //p' $work/dg.out)
mkdir -p "$XDG_CONFIG_HOME/vn.tandor.app"
printf '{"gateway_url": "%s"}' "$ORIGIN" > "$XDG_CONFIG_HOME/vn.tandor.app/config.json"
$CTL personal_register '{"name":"Nguyễn An","email":"an@congty.vn","password":"mat-khau-dai-123"}'
CODE=$(curl -s $ORIGIN/__control/state | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["accounts"]["an@congty.vn"]["verify_code"])')
$CTL personal_verify "{\"email\":\"an@congty.vn\",\"code\":\"$CODE\"}"
$CTL personal_login '{"email":"an@congty.vn","password":"mat-khau-dai-123"}'
echo "== get_me"; $CTL get_me | head -c 600; echo
REQ='{"request":{"model":"veltrim-fast","messages":[{"role":"user","content":"Tìm giá vé máy bay"}],"use_m365":false,"connectors":[],"web_search":true,"memory":false}}'
echo "== chat_send (web search), with arrival times"
$CTL chat_send "$REQ" | while IFS= read -r line; do printf '%s %s\n' "$(date +%S.%N | cut -c1-6)" "${line:0:110}"; done
for fault in '"drop"' '"no_terminal"' '"500"' '["crlf","comments","multiline"]' '"401"'; do
  curl -s -X POST $ORIGIN/__control/script -d "{\"chat_fault\": $fault, \"chat_pace_ms\": 5}" >/dev/null
  echo "== chat_send with fault $fault"
  $CTL chat_send "$REQ" > $work/ev.out 2> $work/ev.err; echo "exit=$? events=$(wc -l < $work/ev.out) last=$(tail -1 $work/ev.out | cut -c1-80) stderr=$(cat $work/ev.err)"
done
echo "== after the 401: get_me"; $CTL get_me; echo "exit=$?"
kill $DG; rm -rf "$work"
