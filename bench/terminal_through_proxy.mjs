// Checks one terminal session through a proxy in front of the server: logs in at BASE (the
// proxy's URL), opens the machine's terminal over a WebSocket through it, types a command and
// waits for its output. Prints the time from typing to the answer.
//   node --experimental-websocket bench/terminal_through_proxy.mjs BASE USER PASSWORD MACHINE_ID
const [base, username, password, machineId] = process.argv.slice(2);
const login = await fetch(`${base}/api/accounts/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
}).then((r) => r.json());
if (login.code !== 200) {
    throw new Error(`login through the proxy refused: ${JSON.stringify(login)}`);
}
const url = new URL(`/api/machines/${machineId}/terminal`, base);
url.protocol = url.protocol.replace('http', 'ws');
url.search = new URLSearchParams({ cols: '80', rows: '24', token: login.data.token }).toString();

const marker = `through-proxy-${process.pid}`;
const answered = await new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const timer = setTimeout(
        () => reject(new Error(`no answer through the proxy in 10 s; got ${JSON.stringify(output)}`)),
        10000,
    );
    let output = '';
    let typedAt = 0;
    ws.onopen = () => {
        typedAt = performance.now();
        ws.send(JSON.stringify({ type: 'cmd', msg: `echo ${marker.toUpperCase()} | tr A-Z a-z\r` }));
    };
    ws.onmessage = (e) => {
        output += e.data;
        if (output.includes(marker)) {  // the typed text holds it in upper case only
            clearTimeout(timer);
            resolve(performance.now() - typedAt);
            ws.close();
        }
    };
    ws.onerror = () => reject(new Error('the WebSocket through the proxy failed'));
    ws.onclose = (e) => reject(new Error(`closed through the proxy: ${e.code} ${e.reason}`));
});
console.log(`terminal through the proxy: answered in ${answered.toFixed(1)} ms`);
