import type { MachineRef, TerminalTab } from './context';

// The number of a new terminal tab of the machine: the smallest one no open tab of the same
// machine holds, so a number freed by a closed tab is reused.
export function tabNumber(open: TerminalTab[], machine: MachineRef): number {
    const taken = new Set(open.filter((tab) => tab.machine.id === machine.id).map((tab) => tab.number));
    let n = 1;
    while (taken.has(n)) {
        n++;
    }
    return n;
}

// "lab-ssh" for the first tab of a machine, "lab-ssh (2)" for the second.
export function tabTitle(tab: TerminalTab): string {
    return tab.number === 1 ? tab.machine.name : `${tab.machine.name} (${tab.number})`;
}
