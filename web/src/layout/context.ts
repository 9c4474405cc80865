import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export interface MachineRef {
    id: number;
    name: string;
}

// One open terminal tab; key tells two tabs on the same machine apart, number is shown
// (tabTitle).
export interface TerminalTab {
    key: number;
    machine: MachineRef;
    number: number;
}

// What any page may ask of the shell around it.
export interface Shell {
    username: string;
    terminals: TerminalTab[];
    // Opens a new terminal tab on the machine and shows the terminals.
    openTerminal(machine: MachineRef): void;
    closeTerminal(key: number): void;
}

export const ShellContext = createContext<Shell>({
    username: '',
    terminals: [],
    openTerminal: () => {},
    closeTerminal: () => {},
});

export function useShell(): Shell {
    return useContext(ShellContext);
}
