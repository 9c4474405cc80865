import { AssetGroupsAdmin } from '../groups/GroupsPage';
import { g } from '../groups/labels';
import { t } from '../i18n';
import { href } from '../layout/route';
import type { PageProps } from '../pages';
import { AccountAdmin } from './AccountAdmin';
import { CredentialAdmin } from './CredentialAdmin';
import { DbAdmin } from './DbAdmin';
import { MachineAdmin } from './MachineAdmin';
import { useIsAdmin } from './useIsAdmin';

const kSections = [
    { id: 'machines', title: () => t.navMachines },
    { id: 'dbs', title: () => t.navDatabases },
    { id: 'accounts', title: () => t.navAccounts },
    { id: 'groups', title: () => g.navGroups },
    { id: 'credentials', title: () => t.navCredentials },
];

// Managing machines, databases and accounts, for accounts holding the role "admin"; the
// server refuses everyone else, and the page does not offer them the controls.
export function AdminPage({ path }: PageProps) {
    const admin = useIsAdmin();
    const current = kSections.find((s) => s.id === path[0]) ?? kSections[0]!;
    if (admin === null) {
        return (
            <p class="muted" role="status">
                {t.loading}
            </p>
        );
    }
    if (!admin) {
        return <p class="muted">{t.adminOnly}</p>;
    }
    return (
        <section aria-labelledby="admin-title">
            <div class="page-head">
                <h1 id="admin-title">{t.navAdmin}</h1>
            </div>
            <div role="tablist" aria-label={t.adminSections} class="tabs">
                {kSections.map((s) => (
                    <a key={s.id} role="tab" aria-selected={s === current} href={href('admin', s.id)}>
                        {s.title()}
                    </a>
                ))}
            </div>
            <div role="tabpanel" aria-label={current.title()} class="tabpanel">
                {current.id === 'machines' && <MachineAdmin />}
                {current.id === 'dbs' && <DbAdmin />}
                {current.id === 'accounts' && <AccountAdmin />}
                {current.id === 'groups' && <AssetGroupsAdmin path={path.slice(1)} />}
                {current.id === 'credentials' && <CredentialAdmin />}
            </div>
        </section>
    );
}
