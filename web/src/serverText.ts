// The fixed texts the server sends (business errors, operation-log descriptions, terminal
// close reasons), each in the language the server does not use: one table keyed by the exact
// text. A key holding {} is a template whose {} stand for any text, itself looked up again
// (a field name, a client's error). Texts not in the table are shown as they come.
import { lang } from './i18n';

type Entry = { en: string; zh?: never } | { zh: string; en?: never };

const kTexts: Record<string, Entry> = {
    // Business errors
    用户名或密码错误: { en: 'Wrong user name or password' },
    '登录失败: 用户名或密码错误': { en: 'Sign-in failed: wrong user name or password' },
    token创建失败: { en: 'The access token could not be made' },
    该sql非查询语句: { en: 'The SQL is not a query (only SELECT runs here)' },
    selectSql不能为空: { en: 'The query is empty' },
    tableName不能为空: { en: 'The table name is empty' },
    '查询失败: {}': { en: 'The query failed: {}' },
    '数据库连接失败: {}': { en: 'Cannot connect to the database: {}' },
    数据库信息不存在: { en: 'No such database is registered' },
    该数据库信息不存在: { en: 'No such database is registered' },
    未找到数据库配置信息: { en: 'The database has no connection settings' },
    数据库不存在或无权访问: { en: 'The database does not exist or may not be accessed' },
    '连接超时: 数据库在10秒内没有应答': { en: 'Timed out: the database did not answer within 10 s' },
    '数据库连接测试失败 [{}:{}]: {}': { en: 'The database connection test failed [{}:{}]: {}' },
    dbId错误: { en: 'Invalid database id' },
    machineId错误: { en: 'Invalid machine id' },
    sessionId错误: { en: 'Invalid session id' },
    ids错误: { en: 'Invalid list of machine ids' },
    accountId错误: { en: 'Invalid account id' },
    机器不存在: { en: 'No such machine' },
    cmd不能为空: { en: 'The command is empty' },
    执行命令失败: { en: 'The command failed' },
    命令不能为空: { en: 'The command is empty' },
    参数错误: { en: 'The request is malformed' },
    机器不能为空: { en: 'No machine is chosen' },
    '私钥已加密: 请填写口令': { en: 'The private key is encrypted: give its passphrase' },
    私钥口令错误: { en: 'The passphrase does not open the private key' },
    '不支持的私钥类型: 请使用Ed25519、ECDSA或RSA': { en: 'Unsupported key type: use Ed25519, ECDSA or RSA' },
    RSA私钥不能少于2048位: { en: 'RSA keys need at least 2048 bits' },
    '私钥无法读取: 请使用OpenSSH、PEM或PKCS#8格式': {
        en: 'The private key cannot be read: use the OpenSSH, PEM or PKCS#8 form',
    },
    '凭据正在被机器使用: {}': { en: 'The credential is used by machines {}' },
    kind必须是password或key: { en: 'The kind must be password or key' },
    'type必须是ed25519、ecdsa或rsa': { en: 'The type must be ed25519, ecdsa or rsa' },
    credentialId错误: { en: 'Invalid credential id' },
    credentialId不存在: { en: 'No such credential' },
    jumpMachineId不存在: { en: 'No such jump host' },
    jumpMachineId不能构成跳板机循环: { en: 'That jump host would make a loop' },
    '跳板机最多{}级': { en: 'A machine sits behind {} jump hosts at most' },
    '机器正被用作跳板机: {}': { en: 'The machine is the jump host of machines {}' },
    'jump host {} unreachable: {}': { zh: '跳板机{}无法连接: {}' },
    sshMachineId不存在: { en: 'The machine to reach the database through does not exist' },
    sshMachineId格式错误: { en: 'The machine to reach the database through is not an id' },
    '机器正被数据库使用: {}': { en: 'The machine is used to reach databases {}' },
    '经机器连接失败: {}': { en: 'Cannot connect through the machine: {}' },
    获取凭据列表: { en: 'List credentials' },
    新增凭据: { en: 'Add a credential' },
    生成凭据密钥: { en: 'Generate a credential key' },
    修改凭据: { en: 'Change a credential' },
    删除凭据: { en: 'Remove a credential' },
    '机器{}不存在': { en: 'Machine {} does not exist' },
    '资产组{}不存在': { en: 'Group {} does not exist' },
    '机器数量超过上限{}（{}）': { en: 'More machines than the limit of {} ({})' },
    '{}超过上限{}（{}）': { en: '{} is above the limit of {} ({})' },
    '{}必须大于0': { en: '{} must be above 0' },
    command和script只能有一个: { en: 'Give a command or a script, not both' },
    作业不存在: { en: 'No such job' },
    作业功能未开启: { en: 'Jobs are not available on this server' },
    jobId错误: { en: 'Invalid job id' },
    state错误: { en: 'Invalid state' },
    新建作业: { en: 'Start a job' },
    取消作业: { en: 'Cancel a job' },
    'server stopped': { zh: '服务已停止' },
    获取客户端错误: { en: 'Cannot connect to the machine' },
    '连接ssh失败：{}': { en: 'The SSH connection failed: {}' },
    '获取sftp client失败：{}': { en: 'Cannot open SFTP: {}' },
    获取shell文件失败: { en: 'Cannot read the shell script' },
    '获取shell文件失败: {}': { en: 'Cannot read the shell script: {}' },
    解析top出错: { en: 'Cannot read the output of top' },
    获取系统基本信息失败: { en: 'Cannot read the system information' },
    获取失败: { en: 'Cannot read it' },
    连接失败: { en: 'Connection failed' },
    连接测试失败: { en: 'The connection test failed' },
    '无法连接: 地址不可达或端口未开放': { en: 'Cannot connect: the address is unreachable or the port is closed' },
    '连接超时: 机器在10秒内没有应答': { en: 'Timed out: the machine did not answer within 10 s' },
    '机器连接测试失败 [{}:{}]: {}': { en: 'The machine connection test failed [{}:{}]: {}' },
    '机器密码无法解密: 请检查server.secret-key': {
        en: "The machine's password cannot be decrypted: check server.secret-key",
    },
    '未配置server.secret-key，不能保存密码': { en: 'server.secret-key is not set: passwords cannot be stored' },
    '主机密钥未知: 请先查看并确认主机密钥': { en: 'Unknown host key: view and approve the host key first' },
    '主机密钥已变化: 请核对后重新确认主机密钥': { en: 'The host key has changed: check it and approve it again' },
    '主机密钥指纹不一致: 机器现在出示的密钥不是所确认的密钥': {
        en: 'Host key mismatch: the machine now shows a key other than the one approved',
    },
    '主机密钥读取失败 [{}:{}]: {}': { en: 'Cannot read the host key [{}:{}]: {}' },
    主机密钥无法保存: { en: 'The host key cannot be stored' },
    '主机密钥保存失败: 请检查server.known-hosts是否可写': {
        en: 'The host key was not stored: check that server.known-hosts is writable',
    },
    '主机密钥保存失败: {}': { en: 'The host key was not stored: {}' },
    会话不存在: { en: 'No such session' },
    会话没有录像: { en: 'The session has no recording' },
    记录不存在: { en: 'No such record' },
    无权限: { en: 'Not permitted' },
    名称已存在: { en: 'The name is taken' },
    用户名已存在: { en: 'The user name is taken' },
    不能禁用自己的账号: { en: 'You cannot disable your own account' },
    不能删除自己的账号: { en: 'You cannot remove your own account' },
    不能去掉自己的admin角色: { en: 'You cannot take the role admin from your own account' },
    roles必须是文本数组: { en: 'roles must be a list of texts' },
    password过长: { en: 'The password is too long' },
    password格式错误: { en: 'The password is malformed' },
    '修改ip、port或username时须重新输入password': {
        en: 'Changing ip, port or username needs the password typed again',
    },
    '修改host、port或username时须重新输入password': {
        en: 'Changing host, port or username needs the password typed again',
    },
    type只能是mysql: { en: 'type must be mysql' },
    network只能是tcp: { en: 'network must be tcp' },
    status只能是0或1: { en: 'status must be 0 or 1' },
    '不是RFC 3339时间': { en: 'Not an RFC 3339 time' },
    不是结构体: { en: 'Not a record' },
    data转json错误: { en: 'The answer could not be written as JSON' },
    '获取requst responsewirte错误': { en: 'The answer could not be written' },
    缺少server配置: { en: 'The configuration has no server section' },
    'server.token-key为空，不能签发访问令牌': { en: 'server.token-key is empty: no access token can be issued' },
    '无法解析 [{}] -- {}': { en: 'Cannot parse [{}] -- {}' },
    name不能为空: { en: 'The name is empty' },
    '{}不能为空': { en: '{} must not be empty' },
    '{}过长': { en: '{} is too long' },
    '{}格式错误': { en: '{} is malformed' },
    '{}必须在1-65535之间': { en: '{} must be between 1 and 65535' },
    '{}不能含有控制字符': { en: '{} must not hold control characters' },
    '{}不能是链路本地地址': { en: '{} must not be a link-local address' },
    '{}前后不能有空白': { en: '{} must not have blanks around it' },
    '{}必须是id数组': { en: '{} must be a list of ids' },
    '{}必须是文本数组': { en: '{} must be a list of texts' },
    '{}必须是文本': { en: '{} must be a text' },
    '{}必须是正整数': { en: '{} must be a positive integer' },
    groupId错误: { en: 'Invalid group id' },
    'expiresAt必须是RFC 3339时间, 如2030-01-01T00:00:00Z': {
        en: 'expiresAt must be an RFC 3339 time, such as 2030-01-01T00:00:00Z',
    },
    expiresAt必须晚于当前时间: { en: 'expiresAt must be later than now' },
    password不能与用户名相同: { en: 'The password must not equal the user name' },
    'password至少需要{}个字符': { en: 'The password needs at least {} characters' },
    role和accountId必须填写且只能填写其中一个: { en: 'Give exactly one of role and accountId' },
    角色名admin只能写作小写的admin: { en: 'The role name admin is written in lower case only' },
    '数据库不存在: {}': { en: 'No such database: {}' },
    '机器不存在: {}': { en: 'No such machine: {}' },
    '未知的操作: {} (可用: view, run, terminal, files, query)': {
        en: 'Unknown action: {} (known: view, run, terminal, files, query)',
    },
    '机器数量超过上限{}（server.job-max-machines）': {
        en: 'More machines than the limit of {} (server.job-max-machines)',
    },
    '没有账号拥有角色: {}': { en: 'No account holds the role: {}' },
    '该资产组仍有{}条授权，请先删除这些授权': { en: 'The asset group still has {} grants: remove them first' },
    访问资产被拒绝: { en: 'Access to the asset is refused' },
    请求体必须是JSON对象: { en: 'The request body must be a JSON object' },
    账号不存在: { en: 'No such account' },
    资产组不存在: { en: 'No such asset group' },
    角色名: { en: 'Role name' },
    错误: { en: 'Error' },

    // Operation-log descriptions
    用户登录: { en: 'Sign in' },
    获取账号列表: { en: 'List accounts' },
    获取账号管理列表: { en: 'List accounts to manage' },
    新增账号: { en: 'Add an account' },
    修改账号: { en: 'Change an account' },
    修改账号角色: { en: "Change an account's roles" },
    删除账号: { en: 'Remove an account' },
    执行机器命令: { en: 'Run a command on a machine' },
    新增机器: { en: 'Add a machine' },
    修改机器: { en: 'Change a machine' },
    删除机器: { en: 'Remove a machine' },
    测试机器连接: { en: "Test a machine's connection" },
    获取机器主机密钥: { en: "Read a machine's host key" },
    确认机器主机密钥: { en: "Approve a machine's host key" },
    执行数据库查询语句: { en: 'Run a database query' },
    保存sql内容: { en: 'Save an SQL text' },
    获取数据库信息: { en: 'Read a database' },
    新增数据库: { en: 'Add a database' },
    修改数据库: { en: 'Change a database' },
    删除数据库: { en: 'Remove a database' },
    测试数据库连接: { en: "Test a database's connection" },
    获取终端会话列表: { en: 'List terminal sessions' },
    获取操作日志列表: { en: 'List the operation log' },
    获取角色列表: { en: 'List roles' },
    获取账号资产权限: { en: "Read an account's asset access" },
    获取资产授权列表: { en: 'List asset grants' },
    获取资产组列表: { en: 'List asset groups' },
    新增资产授权: { en: 'Add an asset grant' },
    修改资产授权: { en: 'Change an asset grant' },
    删除资产授权: { en: 'Remove an asset grant' },
    新增资产组: { en: 'Add an asset group' },
    修改资产组: { en: 'Change an asset group' },
    删除资产组: { en: 'Remove an asset group' },
    设置资产组成员: { en: "Set an asset group's members" },

    // The server's own English texts
    success: { zh: '成功' },
    'token error': { zh: '令牌无效' },
    'server error': { zh: '服务器错误' },
    'server stopping': { zh: '服务器正在停止' },
    'account disabled': { zh: '账号已被禁用' },
    'account removed': { zh: '账号已被删除' },
    'signed out': { zh: '已退出登录（密码已更改）' },
    'token expired': { zh: '令牌已过期' },
    'machine busy': { zh: '机器繁忙' },
    'the client left; the query was stopped': { zh: '客户端已离开，查询已停止' },
    'the result exceeds the limit of {} rows': { zh: '结果超过 {} 行的上限' },
    'the result exceeds the limit of {} of JSON': { zh: '结果超过 JSON {} 的上限' },
    'the console does not write files (INTO OUTFILE)': { zh: '控制台不写文件（INTO OUTFILE）' },
    'the console does not write files (INTO DUMPFILE)': { zh: '控制台不写文件（INTO DUMPFILE）' },
    'the console does not set variables (INTO @var)': { zh: '控制台不设置变量（INTO @var）' },
    'the console does not set variables (:=)': { zh: '控制台不设置变量（:=）' },
    'the stored password cannot be decrypted with server.secret-key': {
        zh: '存储的密码无法用 server.secret-key 解密',
    },
};

function escapeRegExp(s: string): string {
    return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The templates, longest fixed text first so the most specific one wins.
const kTemplates = Object.keys(kTexts)
    .filter((key) => key.includes('{}'))
    .sort((a, b) => b.replace(/\{\}/g, '').length - a.replace(/\{\}/g, '').length)
    .map((key) => ({
        key,
        pattern: new RegExp('^' + key.split('{}').map(escapeRegExp).join('(.*?)') + '$', 's'),
    }));

function inLang(key: string): string | undefined {
    return kTexts[key]?.[lang];
}

// The server's text in the page's language; an unknown text as it is.
export function serverText(text: string): string {
    if (Object.hasOwn(kTexts, text)) {
        return inLang(text) ?? text;
    }
    for (const { key, pattern } of kTemplates) {
        const m = pattern.exec(text);
        if (m) {
            const parts = m.slice(1).map(serverText);
            const shape = inLang(key);
            if (shape === undefined) {
                // Already in this language: only the inner texts change.
                let i = 0;
                return key.replace(/\{\}/g, () => parts[i++] ?? '');
            }
            let i = 0;
            return shape.replace(/\{\}/g, () => parts[i++] ?? '');
        }
    }
    return text;
}
