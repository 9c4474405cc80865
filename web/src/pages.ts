import type { ComponentType } from 'preact';

import { AccountsPage } from './accounts/AccountsPage';
import { AdminPage } from './admin/AdminPage';
import { OplogPage } from './audit/OplogPage';
import { SessionsPage } from './audit/SessionsPage';
import { t } from './i18n';
import { DatabasesPage } from './sql/DatabasesPage';
import { JobsPage } from './jobs/JobsPage';
import { MachinesPage } from './machines/MachinesPage';
import { TerminalsPage } from './terminal/TerminalsPage';

export interface PageProps {
    // The route below the page's own segment: #/machines/3 gives ["3"].
    path: string[];
    // Whether the page is the one shown (a kept page stays mounted while hidden).
    visible: boolean;
}

export interface PageEntry {
    // The first route segment and the page's key.
    id: string;
    title: () => string;
    component: ComponentType<PageProps>;
    // Stays mounted once opened, hidden while another page is shown (open terminals survive).
    keep?: boolean;
    // In the navigation only for accounts holding the role "admin".
    adminOnly?: boolean;
}

// The navigation and the pages, in menu order. Adding a page is one line here: a folder under
// src/ with its component, and its labels in i18n.ts.
export const kPages: PageEntry[] = [
    { id: 'machines', title: () => t.navMachines, component: MachinesPage },
    { id: 'terminals', title: () => t.navTerminals, component: TerminalsPage, keep: true },
    { id: 'jobs', title: () => t.navJobs, component: JobsPage },
    { id: 'dbs', title: () => t.navDatabases, component: DatabasesPage },
    { id: 'accounts', title: () => t.navAccounts, component: AccountsPage },
    { id: 'admin', title: () => t.navAdmin, component: AdminPage, adminOnly: true },
    { id: 'sessions', title: () => t.navSessions, component: SessionsPage },
    { id: 'oplog', title: () => t.navOplog, component: OplogPage },
];
