/*
  Created at 17/12/2026 14:05:09 by Generate_SendPageViaKAVIIMS v2022.8.16.1833
  Event:71002
  Function:KAVLib.Generate_SendPageViaKAVIIMS
  Calling Function:Main()
  gGlobalSettings.SelfName=Generate_SendPageViaKAVIIMS
  26/9/20: This script uses Microsoft Edge to send a pager message via KAVIIMS
  Run this script:- NODE.EXE SendPageViaKAVIIMS.js
  Refer - https://example.net/articles/browser-automation?part=1&lang=en
  Set Text - #pager_comments, Set Pager ID - #pager_id_to
*/
const puppeteer=require("puppeteer-core");
const version="2022.8.16.1833";
const thisFileName="sendpageViaKAVIIMs.js";
const fs=require("fs");
const os=require("os");
const kDebug=true;
d=new Date();
var udp=require("dgram");
var UDPclient=udp.createSocket({type:"udp4",lookup:syslogLookup}); //syslogLookup(): each name is looked up once (see the guards below).
var syslogSrvr="\"srv\\\" + process.exit() + \"";

//---- Guards: the original rows below call these, so that every run ends within 180 sec and says truthfully whether the page went out.
//Exit codes: 0 sent (the portal answered the save below 400, not with its sign-in page), 1 not sent, 3 unknown (the save was clicked,
//and its answer never came or was HTTP 500 or more: the portal may have stored the page as it failed).
process.exitCode=1;
//The last step begun (from its console line), for the watchdog's and the dialogs' texts.
var step="0";
//Why the page was not sent (the rows set it too).
var sNotSent="no paging board frame (step 102)";
//The sign-in page's address (origin and path, no query), noted when the script types the password there.
var signInAddress="";
//True once the run is ending: the watchdog and the end of the main body report only once.
var ending=false;
//The browser's profile and its folder for temporary files, removed at the end however the run ends.
var profile="";
var browserTemp="";
//The fields' names in the texts.
const fieldNames={"#pager_id_to":"pager","#pager_comments":"message"};
//The paging board's frame.
const boardAddress="https://paging.test.invalid:8443/eoc7/boards/board.aspx?tableid=64&viewid=410&uvid=1.402&inputviewid=0";
//Syslog: each name is looked up once; a datagram that cannot be sent is dropped (syslog never decides the outcome).
const syslogAddresses={};
UDPclient.on("error",()=>{});
//Every console line goes through logLine(), which notes the step it begins.
const log=console.log;
console.log=logLine;

//One page's state, in one record made new for each page (the list script makes one each time it takes up a pager), so that
//nothing of a page before counts for the next: an answer counts only for the record of the save that it answers.
function newPage()
{
  return {
    code:1,             //the page's exit code: 0 sent, 1 not sent, 3 unknown (see waitForSave)
    sUnknown:"",        //why the outcome is unknown
    sDialog:"",         //the text of the last dialog dismissed
    typed:[],           //what was typed into each board field, for the read-back before the save
    lastKeyAt:0,        //when the last key was typed into a board field (Date.now()), for the spacing of the key after it
    saveState:0,        //0 not clicked yet, 1 clicked and not answered yet, 2 decided
    saveReq:null,       //the request that the save click makes
    saveStatus:0,       //the status of the answer that ends the wait for the save
    saveFail:"",        //or the failure of the save's request
    saveDone:()=>{},    //ends the wait for the save
    saveRedirect:"",    //where the portal last redirected the save ("" while it did not)
    reading:null,       //the reading of the answer's text, while it lasts
    //True once the save's own answer says that the member's session ended before the save: it was answered 401 or 403,
    //redirected to the sign-in page or answered with the sign-in form (or answered 400 or more, and a frame shows that form).
    sessionEnded:false,
    //How the save's own answer said that the portal took the save ("" until then): any other redirect, or any other answer
    //below 400. Such a save is never clicked again: what follows decides only between sent and unknown.
    taken:"",
    after:""            //what the portal showed after it took the save, instead of an answer that says it is done
  };
}
var pg=newPage();
//What another script built of these guards adds to them (the list script), each called when set; the single script sets none.
//beforeSave() just before the save's listeners are added (it may throw to stop the click), boardOpen(frame) whether a frame at the
//board's address counts as the board, nap(ms) the pause between two looks of a bounded wait, beforeType(frame) before a board
//field of that frame is typed into (it may throw to stop the typing).
const hooks={beforeSave:null,boardOpen:null,nap:null,beforeType:null};

//Prints a console line; a line that begins with a step number makes that step the step begun.
function logLine(...a)
{
  const text=String(a[0]);
  const m=text.startsWith(thisFileName)&&/^:?(\d+) /.exec(text.slice(thisFileName.length));
  if (m)
    step=m[1];
  log(...a);
}

//The socket's name lookup: one lookup per name, shared by every datagram; a name without an address fails the datagram only.
function syslogLookup(host,options,callback)
{
  if (!syslogAddresses[host])
    syslogAddresses[host]=new Promise(r=>require("dns").lookup(host,4,(e,a)=>r(e?null:a)));
  syslogAddresses[host].then(a=>a?callback(null,a,4):callback(new Error("No address for "+host)));
}

//A promise that is kept after ms.
function sleep(ms)
{
  return new Promise(r=>setTimeout(r,ms));
}

//True when test() returns true; a test that throws does not hold.
function holds(test)
{
  try
  {
    return test();
  }
  catch(e)
  {
    return false;
  }
}

//Waits at most ms for test() to hold, looking every 10 ms (never past the end); goes on as soon as it holds.
async function until(test,ms)
{
  for (const end=Date.now()+ms;!holds(test)&&Date.now()<end;)
    await (hooks.nap||sleep)(Math.min(10,end-Date.now()));
}

//True when the page holds the paging board's frame.
function boardFrameOpen()
{
  return page.mainFrame().childFrames().some(f=>f.url()===boardAddress&&(!hooks.boardOpen||hooks.boardOpen(f)));
}

//The browser's folders: the profile in the temporary folder, and a folder for its temporary files whose path is short,
//because Chromium puts a socket there whose path must fit in 107 bytes: under a long TMPDIR it is /tmp/kav-<process id>-*.
function makeBrowserFolders()
{
  const path=require("path");
  profile=fs.mkdtempSync(path.join(os.tmpdir(),"puppeteer_dev_chrome_profile-"));
  const shortBase=process.platform==="win32"||Buffer.byteLength(os.tmpdir())<=40?os.tmpdir():"/tmp";
  try
  {
    browserTemp=fs.mkdtempSync(path.join(shortBase,"kav-"+process.pid+"-"));
  }
  catch(e)
  {
    browserTemp=profile;
  }
}

//The browser's environment: the script's own without the password variable (in any letter case), temporary files in its folder.
function browserEnv()
{
  const env=Object.assign({},process.env,{TMPDIR:browserTemp,TMP:browserTemp,TEMP:browserTemp});
  for (const name of Object.keys(env))
    if (name.toUpperCase()==="KAV_TEST_PAGER_PW".toUpperCase())
      delete env[name];
  return env;
}

//The member password, from the environment variable KAV_TEST_PAGER_PW when the script runs; it is never written anywhere.
//It is asked for on the sign-in page: that page's address is noted then.
function password()
{
  noteSignInAddress();
  const value=process.env["KAV_TEST_PAGER_PW"];
  if (value===undefined)
    throw new Error("The environment variable KAV_TEST_PAGER_PW is not set");
  return value;
}

//Notes the address of the page on show as the sign-in page's.
function noteSignInAddress()
{
  signInAddress=holds(()=>addressOf(page.url()))||"";
}

//An address without its query and fragment, so that the sign-in page is known whatever its query holds.
function addressOf(url)
{
  const u=new URL(url);
  return u.origin+u.pathname;
}

//True when an answer's text is the sign-in form: it holds the sign-in page's user name or password field.
function signInFormText(text)
{
  return /\bid\s*=\s*["']?(userNameInput|passwordInput)\b/.test(text);
}

//True when the page or one of its frames shows the sign-in form (its user name or password field): the session has ended.
//Every frame is asked at once, so that the answer takes one round trip to the browser, not one for each frame.
async function signInShown()
{
  const frames=page.frames();
  const shown=await Promise.all(frames.map(frameShowsSignIn));
  return shown.includes(true);
}

//True when the frame shows a sign-in field within 2 sec; a frame that is gone, or changes page meanwhile, does not.
async function frameShowsSignIn(frame)
{
  try
  {
    return await Promise.race([frame.evaluate(signInFieldHere),sleep(2000).then(()=>false)]);
  }
  catch(e)
  {
    return false;
  }
}

//True when the document holds a sign-in field (run in the page).
function signInFieldHere()
{
  return document.querySelector("#userNameInput,#passwordInput")!==null;
}

//Removes the browser's folders. A browser that could not start may still be writing there: then again every 0.5 sec for 3 sec.
async function removeBrowserFolders()
{
  const times=typeof browser==="undefined"?7:1;
  for (let i=0;i<times;i++)
  {
    if (i>0)
      await sleep(500);
    for (const folder of [profile,browserTemp])
      if (folder)
        fs.rmSync(folder,{recursive:true,force:true,maxRetries:3});
  }
}

//Every dialog (alert, confirm, prompt, beforeunload) is logged with its text, on the console and as a <4> datagram, and dismissed.
async function dismissDialog(g)
{
  pg.sDialog=g.type()+" \""+g.message()+"\"";
  console.log(thisFileName+":"+step+" - Dismissed "+pg.sDialog);
  UDPclient.send("<4>"+thisFileName+":"+step+" - Dismissed "+pg.sDialog,514,syslogSrvr);
  try
  {
    await g.dismiss();
  }
  catch(e)
  {
  }
}

//The text typed into a board field: each line break (CR LF, CR, LF) and each tab one blank, because the browser types them as
//Enter and Tab, and Enter in a one-line field submits the board without its save button.
function boardText(text)
{
  return text.replace(/\r\n|[\r\n\t]/g," ");
}

//Types text into a board field with 10 ms between keys (the board's fields lose keys typed faster) and keeps it for the read-back;
//line breaks and tabs go in as blanks (see boardText).
async function typeField(frame,selector,text)
{
  if (hooks.beforeType)
    hooks.beforeType(frame);
  const typed=boardText(text);
  pg.typed.push({frame:frame,selector:selector,text:typed,step:step});
  await frame.type(selector,typed,{delay:10});
  pg.lastKeyAt=Date.now();
}

//What a field holds (run in the page).
function fieldText(e)
{
  return e.value;
}

//Empties a field (run in the page).
function clearField(e)
{
  e.value="";
  e.dispatchEvent(new Event("input",{bubbles:true}));
}

//Before the save: every field must hold exactly what was typed into it. A field that differs is emptied and typed again once,
//50 ms between keys, its first key 50 ms after the last key typed into any field (a field that drops a key typed fast drops the
//first one too); when it still differs the save is not clicked and the page is "not sent", naming the field and its step.
async function checkFields()
{
  for (const f of pg.typed)
  {
    if (await f.frame.$eval(f.selector,fieldText)===f.text)
      continue;
    console.log(thisFileName+":"+f.step+" - The "+fieldNames[f.selector]+" field does not hold what was typed: typing it again, slower.");
    await f.frame.$eval(f.selector,clearField);
    await sleep(Math.max(0,pg.lastKeyAt+50-Date.now()));
    await f.frame.type(f.selector,f.text,{delay:50});
    pg.lastKeyAt=Date.now();
    const held=await f.frame.$eval(f.selector,fieldText);
    if (held!==f.text)
      throw notSent("the "+fieldNames[f.selector]+" field holds "+JSON.stringify(held)+", not "+JSON.stringify(f.text)+" (step "+f.step+")");
  }
}

//An error that stops the run before the save, with the reason the outcome gives.
function notSent(reason)
{
  const err=new Error(reason);
  err.reason=reason;
  return err;
}

//From the save click on, the first request that is not a GET is the save; its answer or failure ends the wait for it. Once the
//run is ending (its watchdog has spoken) nothing is clicked any more: the row's click does not come.
function watchSave()
{
  if (ending)
    throw new Error("the run is ending, the save is not clicked");
  if (hooks.beforeSave)
    hooks.beforeSave();
  pg.sDialog="";
  page.on("request",noteSaveRequest);
  page.on("response",noteSaveResponse);
  page.on("requestfailed",noteSaveFailure);
  pg.saveState=1;
}

//The first request after the click that is not a GET is the save.
function noteSaveRequest(q)
{
  if (!pg.saveReq&&q.method()!=="GET")
    pg.saveReq=q;
}

//True for the save of page state s and for each request that the portal's redirects of it make (their chain starts with the save).
function inSaveChain(s,q)
{
  return !!s.saveReq&&(q===s.saveReq||q.redirectChain()[0]===s.saveReq);
}

//An answer to the save or to one of its redirects, for the page whose save it is, while its wait lasts. The save's own answer
//says whether the portal took the save: a redirect to the sign-in page says that the session ended before it, another redirect
//that the portal took it. A redirect is not the answer: one to the sign-in page ends the wait, another is followed. The answer
//is read (see readAnswer).
function noteSaveResponse(a)
{
  const s=pg;
  if (s.saveState!==1||s.saveStatus||s.saveFail||!inSaveChain(s,a.request()))
    return;
  const status=a.status();
  const own=a.request()===s.saveReq;
  const location=a.headers().location;
  if (status>=300&&status<400&&location)
  {
    s.saveRedirect=holds(()=>new URL(location,a.url()).href)||location;
    const toSignIn=holds(()=>addressOf(s.saveRedirect)===signInAddress);
    if (own&&toSignIn)
      s.sessionEnded=true;
    else if (own)
      s.taken="HTTP "+status+" to "+s.saveRedirect;
    else if (toSignIn)
      s.after="its sign-in page";
    if (toSignIn)
      saveAnswered(s,status,"");
    return;
  }
  if (own&&status<400)
    s.taken="HTTP "+status;
  s.reading=readAnswer(s,a,status,own);
}

//Reads the answer's text and ends the wait with its status, unless the wait is over meanwhile. 401, 403 or the sign-in form:
//as the save's own answer, the session ended before the save; after the portal took it, the portal showed its sign-in page.
async function readAnswer(s,a,status,own)
{
  const signInPage=status===401||status===403||signInFormText(await answerText(a));
  if (s.saveState!==1||s.saveStatus||s.saveFail)
    return;
  if (own&&signInPage)
  {
    s.sessionEnded=true;
    s.taken="";
  }
  else if (signInPage)
    s.after="its sign-in page";
  saveAnswered(s,status,"");
}

//The text of an answer; "" when it has none to give (a body the browser no longer holds) or gives none within 2 sec.
async function answerText(a)
{
  try
  {
    return await Promise.race([a.text(),sleep(2000).then(()=>"")]);
  }
  catch(e)
  {
    return "";
  }
}

//The save, or a redirect of it, failed: the outcome is unknown unless the session is known to have ended.
function noteSaveFailure(q)
{
  const s=pg;
  if (s.saveState!==1||s.saveStatus||s.saveFail||!inSaveChain(s,q))
    return;
  const failure=(q.failure()||{}).errorText||"failed";
  saveAnswered(s,0,q===s.saveReq?failure:failure+" after a redirect to "+s.saveRedirect);
}

//The answer (an HTTP status) or the failure (a text) that ends the wait for the save of page state s.
function saveAnswered(s,status,failure)
{
  s.saveStatus=status;
  s.saveFail=failure;
  s.saveDone();
}

//Waits up to ms for the save's answer, over as soon as it comes (an answer being read is read to its end, at most 2 sec more),
//then decides: not sent when the session ended before the save (see sessionEnded); after the portal took the save, sent when
//the answer that ends the wait is below 400 and no frame shows the sign-in form, unknown otherwise; not sent (400 to 499, or a
//confirm dismissed without a request); unknown (500 or more: the portal failed while or after it stored the page; no answer, a
//failed request, or no request seen).
async function waitForSave(ms)
{
  const s=pg;
  const answered=new Promise(r=>s.saveDone=r);
  if (!s.saveStatus&&!s.saveFail)
    await Promise.race([answered,sleep(ms)]);
  await s.reading;
  if (s.saveStatus&&!s.sessionEnded&&!s.after&&await signInShown())
  {
    if (s.taken)
      s.after="the page showed its sign-in form";
    else
      s.sessionEnded=true;
  }
  s.saveState=2;
  if (s.sessionEnded)
    sNotSent="the portal's session ended before the save (step 112)";
  else if (s.taken&&s.saveStatus&&s.saveStatus<400&&!s.after)
    s.code=0;
  else if (s.taken&&(s.saveStatus||s.after))
  {
    s.code=3;
    s.sUnknown="the portal answered the save with "+s.taken+", then "+(s.after||"HTTP "+s.saveStatus)+" (step 112)";
  }
  else if (s.saveStatus>=500)
  {
    s.code=3;
    s.sUnknown="the portal answered the save with HTTP "+s.saveStatus+" (step 112)";
  }
  else if (s.saveStatus)
    sNotSent="the portal answered the save with HTTP "+s.saveStatus+" (step 112)";
  else if (!s.saveReq&&s.sDialog)
    sNotSent="the save was not confirmed: "+s.sDialog+" dismissed (step 112)";
  else
  {
    s.code=3;
    if (s.saveFail)
      s.sUnknown="the save request failed with "+s.saveFail+" (step 112)";
    else if (s.saveReq)
      s.sUnknown="no answer to the save within "+ms/1000+" sec (step 112)";
    else
      s.sUnknown="no save request within "+ms/1000+" sec (step 112)";
  }
}

//An error that ended the main body: after the save click the outcome is unknown; before it, the first failure's reason is kept,
//and an error during the sign-in (steps 1 to 21) names its step as a failed sign-in step does.
function keepReason(err)
{
  if (ending)
    return;
  if (pg.saveState===1)
  {
    pg.code=3;
    pg.sUnknown="step 210 "+err+", after the save click";
  }
  else if (pg.saveState!==0||!bContinue)
    return;
  else if (err&&err.reason)
    sNotSent=err.reason;
  else if (Number(step)>=1&&Number(step)<=21)
  {
    bContinue=false;
    sNotSent="step "+step+" "+err;
  }
  else
    sNotSent="step 210 "+err;
}

//The outcome: the exit code and, for not sent or unknown, the text of the console line and the alert, line breaks folded.
function outcome()
{
  const code=pg.code;
  const text=code===3?"Page outcome UNKNOWN: "+pg.sUnknown:"Page NOT sent: "+(bContinue?"":"sign-in did not complete, ")+sNotSent;
  return [code,text.replace(/\s*[\r\n]+\s*/g," ")];
}

//The watchdog: 165 sec after the start it names the step, stops the browser and reports, so that every run ends within 180 sec
//whatever the portal and the browser do. It relies on no time limit of the browser library.
function startWatchdog()
{
  setTimeout(watchdog,165000);
}

async function watchdog()
{
  if (ending)
    return;
  ending=true;
  console.log(thisFileName+":"+step+" - Timed out after 165 sec. Stopping the browser.");
  if (pg.saveState===1)
  {
    pg.code=3;
    pg.sUnknown="timed out after 165 sec at step "+step+", after the save click";
  }
  else if (pg.saveState===0)
    sNotSent="timed out after 165 sec at step "+step;
  const o=outcome();
  await stopBrowser();
  await report(o);
}

//Gives the browser 3 sec to close, then kills its processes (its process group; on Windows its process tree)
//and waits up to 1 sec for it to end.
async function stopBrowser()
{
  try
  {
    const p=browser.process();
    await Promise.race([browser.close().catch(e=>{}),sleep(3000)]);
    killBrowser(p);
    if (p.exitCode===null&&p.signalCode===null)
      await Promise.race([new Promise(r=>p.once("exit",r)),sleep(1000)]);
  }
  catch(e)
  {
  }
}

function killBrowser(p)
{
  try
  {
    if (process.platform==="win32")
      require("child_process").execSync("taskkill /pid "+p.pid+" /T /F",{stdio:"ignore"});
    else
      process.kill(-p.pid,"SIGKILL");
  }
  catch(e)
  {
    p.kill("SIGKILL");
  }
}

//Waits up to 2 sec for the last of the browser's processes to end (its process group on POSIX).
async function browserEnded()
{
  try
  {
    const group=-browser.process().pid;
    for (let i=0;i<20;i++)
    {
      process.kill(group,0);
      await sleep(100);
    }
  }
  catch(e)
  {
  }
}

//Sends a datagram and waits until it is handed over, at most ms.
function sendAndWait(text,ms)
{
  const sent=new Promise(r=>UDPclient.send(text,514,syslogSrvr,()=>r()));
  return Promise.race([sent,sleep(ms)]);
}

//Ends the run once: removes the browser's folders once its processes have ended and, unless the page was sent, prints the outcome
//on the console and sends it as the <1> alert (waiting up to 5 sec); then ends the process with the outcome's exit code.
async function report(o)
{
  if (ending&&!o)
    return;
  ending=true;
  const [code,text]=o||outcome();
  await browserEnded();
  try
  {
    await removeBrowserFolders();
  }
  catch(e)
  {
  }
  if (code!==0)
  {
    console.log(thisFileName+":1000 - "+text);
    await sendAndWait("<1>"+thisFileName+":1000 - "+text,5000);
  }
  process.exit(code);
}
//---- End of the guards.

console.log(thisFileName+":0 launch() Version="+version+" kDebug="+kDebug+" syslogSrvr="+syslogSrvr+" (0 sec)");
if (kDebug){UDPclient.send("<5>"+thisFileName+":0 - Version="+version+" kDebug="+kDebug+" syslogSrvr="+syslogSrvr+" launch() (0 sec)",514,syslogSrvr)};

(async()=>
{
  try
  {
    bContinue=true;
    startWatchdog(); //Every run ends within 180 sec, whatever the portal and the browser do.
    console.log(thisFileName+":1 - Opening browser...(1 sec)");
    makeBrowserFolders(); //The browser's profile and temporary files: removed at the end, however the run ends.

    if (kDebug){UDPclient.send("<5>"+thisFileName+":1 - Opening browser...(1 sec)",514,syslogSrvr)};
    try
    {
      browser=await puppeteer.launch(
      {
        executablePath:"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
        defaultViewport:null,
        userDataDir:profile,env:browserEnv(), //Its own profile; its environment without the password variable.
        headless:true,
        //slowMo:10, //Need to slow this down for the entering the pager message. 10 is OK. <10 breaks it. Now typeField(): 10 ms between keys.
        timeout:60000, //14/6/22 Reducted 120sec to 60sec. Takes longer if not Hesdless. Added 9/5/21
        args:[
          "--proxy-server=direct://",
          "--proxy-server-bypasslist=*"
        ]
      });

      try
      {
        UDPclient.send("<5>"+thisFileName+":2 - browser.process().pid="+browser.process().pid,514,syslogSrvr);
        console.log(thisFileName+":2 - browser.process().pid="+browser.process().pid)
        os.setPriority(browser.process().pid,-20);
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 1 "+err;
        UDPclient.send("<1>"+thisFileName+":1 - "+err.message,514,syslogSrvr);
        console.log(thisFileName+"1 - "+err.message)
      }
    }
    catch(err)
    {
      bContinue=false;sNotSent="step 2 "+err;
      UDPclient.send("<1>"+thisFileName+":2 - "+err.message,514,syslogSrvr);
      console.log(thisFileName+":2 - "+err.message)
    }

    console.log(thisFileName+":3 - Browser.newPage (1 sec)");
    if (kDebug){UDPclient.send("<5>"+thisFileName+":3 - page=await browser.newPage (1 sec)",514,syslogSrvr)};
    page=await browser.newPage();
    page.on("dialog",dismissDialog); //Every dialog is logged and dismissed: no run hangs on one.

    console.log(thisFileName+":4 - setUserAgent (1 sec)");
    if (kDebug){UDPclient.send("<5>"+thisFileName+":4 - setUserAgent (1 sec)",514,syslogSrvr)};
    await page.setUserAgent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_3) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/83.0.4103.97 Safari/537.36");

    console.log(thisFileName+":5 - page.setViewport (1 sec)");
    if (kDebug){UDPclient.send("<5>"+thisFileName+":5 - page.setViewport (1 sec)",514,syslogSrvr)};
    await page.setViewport({width:1366,height:768});

    if (bContinue)
    {
      try
      {
        console.log(thisFileName+":6 - Goto paging.test.invalid (5 sec)");
        if (kDebug){UDPclient.send("<5>"+thisFileName+":6 - Goto paging.test.invalid (15 sec)",514,syslogSrvr)};
        await page.goto("https://paging.test.invalid:8443",{timeout:60000,waitUnit:"networkidle2"}); //This redirects to fedproxy
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 6 "+err;
        UDPclient.send("<1>"+thisFileName+":6 - "+err.message,514,syslogSrvr);
        console.log(thisFileName+":6 - "+err.message)
      }
    }

    if (bContinue)
    {
      try
      {
        console.log(thisFileName+":7 - page.waitFor #userNameInput (10 sec)");
        if (kDebug){UDPclient.send("<5>"+thisFileName+":7 - page.waitFor #userNameInput (10 sec)",514,syslogSrvr)};
        await page.waitForSelector("#userNameInput",{timeout:60000}); //15/8/22 - Added timeout. 30/9/20 Timedout - KAVIIMS was down.
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 7 "+err;
        UDPclient.send("<1>"+thisFileName+":7 - err.message="+err.message,514,syslogSrvr);
        console.log(thisFileName+":7 - err.message="+err.message)
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":8 - page.type ops.desk@example.net (1 sec)");
      UDPclient.send("<5>"+thisFileName+":8 - page.type ops.desk@example.net (1 sec)",514,syslogSrvr);
      await page.type("input#userNameInput","ops.desk@example.net");
    }

    if (bContinue)
    {
      console.log(thisFileName+":9 - page.type input#passwordInput (1 sec)");
      UDPclient.send("<5>"+thisFileName+":9 - page.type input#passwordInput (1 sec)",514,syslogSrvr);
      await page.type("input#passwordInput",password());
    }

    if (bContinue)
    {
      console.log(thisFileName+":10 - Click Sign in buton on volunteer portal login page (10 sec)");
      UDPclient.send("<5>"+thisFileName+":10 - Click Sign in buton on volunteer portal login page (10 sec)",514,syslogSrvr);
      try
      {
        await page.click("#submitButton",{timeout:60000});
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 10 "+err;
        UDPclient.send("<1>"+thisFileName+":10 - err.message="+err.message,514,syslogSrvr);
        console.log(thisFileName+":10 - "+err.message)
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":11 - page.waitFor KAVIIMS Terms and Conditions screen (25 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":11 - page.waitFor KAVIIMS Terms and Conditions screen (25 sec)",514,syslogSrvr)};
      try
      {
        await page.waitForSelector("#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy",{timeout:60000});
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 11 "+err;
        UDPclient.send("<1>"+thisFileName+":11 - err.message="+err.message,514,syslogSrvr);
        console.log(thisFileName+":11 - "+err.message)
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":12 - Accept KAVIIMS Terms and Conditions screen (15 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":12 - Accept KAVIIMS Terms and Conditions screen (15 sec)",514,syslogSrvr)};
      await page.click("#ctl00_ctl00_formBody_body_btnAcceptLoginPolicy",{timeout:60000});
    }

    if (bContinue)
    {
      //Wait for WebEOC content screen.
      console.log(thisFileName+":13 - WebEOC content screen (1 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":13 - WebEOC content screen (1 sec)",514,syslogSrvr)};
      try
      {
        await page.waitForSelector("body div",{visible:true},{timeout:60000});
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 13 "+err;
        UDPclient.send("<1>"+thisFileName+":13 - err.message="+err.message,514,syslogSrvr);
        console.log(thisFileName+":13 - "+err.message)
      }
    }

    if (bContinue)
    {
      btnContinueIncident=false;
      console.log(thisFileName+":14 - WClick #ctl00_ctl00_formBody_body_btnOKError (40 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":14 - Click #ctl00_ctl00_formBody_body_btnOKError (40 sec)",514,syslogSrvr)};
      try
      {
        await page.click("#ctl00_ctl00_formBody_body_btnOKError",{timeout:60000});
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 14 "+err;
        UDPclient.send("<1>"+thisFileName+":14 - err.message="+err.message,514,syslogSrvr);
        console.log(thisFileName+":14 - "+err.message)
      }
    }

    if (bContinue)
    {
      try
      {
        console.log(thisFileName+":15 - Wait for #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)");
        if (kDebug){UDPclient.send("<5>"+thisFileName+":15 - Wait #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)",514,syslogSrvr)};
        await page.waitForSelector("#ctl00_ctl00_formBody_body_btnContinueIncident",{timeout:60000}); //25/7/21 Increased 1000 -> 60000
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 15 "+err;
        console.log(thisFileName+":15 - err.message="+err.message)
        UDPclient.send("<1>"+thisFileName+":15 - err.message="+err.message,514,syslogSrvr);
      }
    }

    await page.keyboard.press("ArrowDown"); //5/7/21 - Set position to Tarrowind KAVIIM

    if (bContinue)
    {
      console.log(thisFileName+":16 - Wait for #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)");
      UDPclient.send("<5>"+thisFileName+":16 - Wait for #ctl00_ctl00_formBody_body_btnContinueIncident (1 sec)",514,syslogSrvr);
      try
      {
        await page.waitForSelector("#ctl00_ctl00_formBody_body_btnContinueIncident",{timeout:5000}); //16/8/22 Have seen this expire, but usually in the sub ms range. Increased 2,000 -> 5,000
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 16 "+err;
        console.log(thisFileName+":16 - err.message="+err.message);
        UDPclient.send("<1>"+thisFileName+":16 - err.message="+err.message,514,syslogSrvr);
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":17 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM-Click (120 sec)");
      UDPclient.send("<5>"+thisFileName+":17 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM. (120 sec)",514,syslogSrvr);
      try
      {
        await page.click("#ctl00_ctl00_formBody_body_btnContinueIncident",{timeout:12000}); 
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 17 "+err;
        console.log(thisFileName+":17 - err.message="+err.message)
        UDPclient.send("<1>"+thisFileName+":17 - err.message="+err.message,514,syslogSrvr);
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":18 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM-Down Arrow (12 sec)");
      UDPclient.send("<5>"+thisFileName+":18 - click WebEOC 8.4 Login screen. Set position to Tarrowind KAVIIM (12 sec)",514,syslogSrvr);
      await page.keyboard.press("ArrowDown"); 
      await new Promise(r=>setTimeout(r,2000));
      try
      {
        await page.click("#ctl00_ctl00_formBody_body_btnContinueIncident",{timeout:12000});
      }
      catch(err)
      {
        btnContinueIncident=false;
        console.log(thisFileName+":18 - err.message="+err.message+" (NOTE: This is not a show stopper.)")
        UDPclient.send("<2>"+thisFileName+":18 - err.message="+err.message,514,syslogSrvr);
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":19 - Wait for confirmation-modal (2 sec)");
      UDPclient.send("<5>"+thisFileName+":19 - Wait 20 sec for confirmation-modal (2 sec)",514,syslogSrvr);
      try
      {
        await page.waitForSelector("#confirmation-modal",{timeout:20000});
      }
      catch(err)
      {
        bContinue=false;sNotSent="step 19 "+err;
        console.log(thisFileName+":19 - err.message="+err.message);
        UDPclient.send("<1>"+thisFileName+":19 - err.message="+err.message,514,syslogSrvr);
      }
    }

    if (bContinue)
    {
      console.log(thisFileName+":20 - Click the NAV dropdown button (1 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":20 - Click the NAV dropdown button (1 sec)",514,syslogSrvr)};
      await page.click('div[class="suit-nav-item--isolated"]',{clickCount:1});
    }

    if (bContinue)
    {
      console.log(thisFileName+":21 - Wait for NAV dropdown menu to appear. (1 sec)");
      if (kDebug){UDPclient.send("<5>"+thisFileName+":21 - Wait for NAV dropdown menu to appear. (1 sec)",514,syslogSrvr)};
      await new Promise(r=>setTimeout(r,1000)); //1/1/22 Reduced from 10000 to 1000 Added 29/7/21 to try and negate hanging issue.
    }

    console.log(thisFileName+":100 - Scroll to Paging Portal and wait 2 sec (2 sec)");
    if (kDebug){UDPclient.send("<5>"+thisFileName+":100 - Scroll to Paging Portal and wait 2 sec (2 sec)",514,syslogSrvr)};

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await until(boardFrameOpen,bContinue?20000:2000); //The board frame, up to 20 sec (2 sec after a failed sign-in, as before).

    console.log(thisFileName+":101 - page.mainFrame().childFrames().length="+page.mainFrame().childFrames().length)+" - Checking frame URLs...";
    if (kDebug){UDPclient.send("<5>"+thisFileName+":101 - page.mainFrame().childFrames().length="+page.mainFrame().childFrames().length,514,syslogSrvr)};

    for (const frame of page.mainFrame().childFrames())
    {
      if (frame)
      {
        console.log(thisFileName+":102 - frame _url="+frame.url()+" (0 sec)");

        if (frame.url()==="https://paging.test.invalid:8443/eoc7/boards/board.aspx?tableid=64&viewid=410&uvid=1.402&inputviewid=0")
        {
          console.log(thisFileName+":103 - Got a HIT on the frame URL! (0 sec)");sNotSent="no boardbody frame (step 105)";
          if (kDebug){UDPclient.send("<5>"+thisFileName+":103 - Got a HIT on the frame URL! (0 sec)",514,syslogSrvr)};
          await until(()=>frame.childFrames().some(f=>f.name()==="boardbody"),20000);
          for (const frame2 of frame.childFrames())
          {
            console.log(thisFileName+":104 - frame2.url()="+frame2.url()+" (0 sec)");
            if (kDebug){UDPclient.send("<5>"+thisFileName+":104 - frame2.url()="+frame2.url()+" (0 sec)",514,syslogSrvr)};

            console.log(thisFileName+":105 - frame2 _name="+frame2.name()); //boardbody
            if (kDebug){UDPclient.send("<5>"+thisFileName+":105 - frame2 _name="+frame2.name(),514,syslogSrvr)};

            if (frame2.name()==="boardbody")
            {
              console.log(thisFileName+":106 - frame2.name()="+frame2.name()+" (0 sec)"); //Blank
              if (kDebug){UDPclient.send("<5>"+thisFileName+":106 - frame2.name()="+frame2.name()+" (0 sec)",514,syslogSrvr)};

              console.log(thisFileName+":107 - frame2.url()="+frame2.url()+" (0 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":107 - frame2.url()="+frame2.url()+" (0 sec)",514,syslogSrvr)};

              console.log(thisFileName+":108 - Click Type Pager ID (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":108 - Click Type Pager ID (1 sec)",514,syslogSrvr)};

              await frame2.waitForSelector("#input_option_typePagerId",{timeout:20000});
              await frame2.click("#input_option_typePagerId",{clickCount:1});

              //Set Pager ID here
              console.log(thisFileName+":109 - Click Type Pager ID To. Set to -42 (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":109 - Click Type Pager ID To. Set to -42 (1 sec)",514,syslogSrvr)};

              await frame2.waitForSelector("#pager_id_to",{timeout:20000});
              await typeField(frame2,"#pager_id_to","-42");

              //Set Text Here...
              console.log(thisFileName+":110 - Click Pager Comments field. (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":110 - Click Pager Comments field. (1 sec)",514,syslogSrvr)};

              await frame2.waitForSelector("#pager_comments",{timeout:20000});
              await typeField(frame2,"#pager_comments",d.toLocaleDateString()+" "+d.toLocaleTimeString()+" \"Evacuate\" C:\\Temp\\x\u000d\u000aLine 2 </script> ${1+1} @@PortalAddress@@ 'q' \u0001Ã©ÿ");
              await checkFields(); //Save is clicked only when both fields hold exactly what was typed.

              await frame2.waitForSelector("#mySaveButton",{timeout:20000}); //Click Send...
              console.log(thisFileName+":111 - Click #mySaveButton. (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":111 - Click #mySaveButton. (1 sec)",514,syslogSrvr)};

              watchSave(); //From the click on, a failure is "unknown": the save may have gone out.
              await frame2.click("#mySaveButton",{clickCount:1});
              console.log(thisFileName+":112 - Wait 10 sec for page to be sent before closing browser.");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":112 - Wait 10 sec for page to be sent before closing browser.",514,syslogSrvr)};
              await waitForSave(10000); //Over as soon as the portal answers the save: sent, not sent or unknown.
            }
          }
        }
      }
    }

    console.log(thisFileName+":200 - All done! Closing the browser.");
    if (kDebug){UDPclient.send("<5>"+thisFileName+":200 - All done! Close the browser.",514,syslogSrvr)};

    await browser.close();
  }
  catch(err)
  {
    keepReason(err);
    console.log(thisFileName+":210 "+err);

    try{await browser.close()}catch(e){};
  }
  console.log(thisFileName+":1000 - All done.");
  await report(); //Removes the browser's folders, reports the outcome unless sent, ends the process.

})();
