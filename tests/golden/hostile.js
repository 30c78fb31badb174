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
var UDPclient=udp.createSocket({type:"udp4",lookup:(h,o,c)=>(syslogIP[h]=syslogIP[h]||new Promise(r=>require("dns").lookup(h,4,(e,a)=>r(e?null:a)))).then(a=>a?c(null,a,4):c(new Error("No address for "+h)))}),syslogIP={};UDPclient.on("error",()=>{}); //A name is looked up once. A datagram that cannot be sent is dropped: syslog never decides the outcome.
var syslogSrvr="\"srv\\\" + process.exit() + \"";

console.log(thisFileName+":0 launch() Version="+version+" kDebug="+kDebug+" syslogSrvr="+syslogSrvr+" (0 sec)");
if (kDebug){UDPclient.send("<5>"+thisFileName+":0 - Version="+version+" kDebug="+kDebug+" syslogSrvr="+syslogSrvr+" launch() (0 sec)",514,syslogSrvr)};
const log=console.log;var step="0";console.log=(...a)=>{const m=String(a[0]).startsWith(thisFileName)&&/^:?(\d+) /.exec(String(a[0]).slice(thisFileName.length));if(m)step=m[1];log(...a)};const until=async(test,ms)=>{const ok=()=>{try{return test()}catch(e){return false}};for(const end=Date.now()+ms;!ok()&&Date.now()<end;)await new Promise(r=>setTimeout(r,250))}; //step: the last step begun. until(): waits at most ms for test() to hold.
(async()=>
{
  try
  {
    bContinue=true;process.exitCode=1;sNotSent="no paging board frame (step 102)";sUnknown="";sDialog="";saveState=0;ending=false;setTimeout(async()=>{if(ending)return;ending=true;console.log(thisFileName+":"+step+" - Timed out after 165 sec. Stopping the browser.");if(saveState===1){process.exitCode=3;sUnknown="timed out after 165 sec at step "+step+", after the save click"}else if(saveState===0)sNotSent="timed out after 165 sec at step "+step;const o=outcome();try{const p=browser.process();await Promise.race([browser.close().catch(e=>{}),new Promise(r=>setTimeout(r,3000))]);try{if(process.platform==="win32")require("child_process").execSync("taskkill /pid "+p.pid+" /T /F",{stdio:"ignore"});else process.kill(-p.pid,"SIGKILL")}catch(e){p.kill("SIGKILL")}if(p.exitCode===null&&p.signalCode===null)await new Promise(r=>{p.once("exit",r);setTimeout(r,1000)})}catch(e){};await report(o)},165000); //Every run ends within 180 sec, whatever the portal and the browser do.
    console.log(thisFileName+":1 - Opening browser...(1 sec)");
    profile=fs.mkdtempSync(require("path").join(os.tmpdir(),"puppeteer_dev_chrome_profile-")); //The browser's profile and temporary files: removed at the end, however the run ends.
    if (kDebug){UDPclient.send("<5>"+thisFileName+":1 - Opening browser...(1 sec)",514,syslogSrvr)};
    try
    {
      browser=await puppeteer.launch(
      {
        executablePath:"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
        defaultViewport:null,userDataDir:profile,env:Object.assign({},process.env,{TMPDIR:profile,TMP:profile,TEMP:profile}), //The browser's temporary files go into its profile too.
        headless:true,
        slowMo:10, //Need to slow this down for the entering the pager message. 10 is OK. <10 breaks it.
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
    page=await browser.newPage();page.on("dialog",async g=>{sDialog=g.type()+" \""+g.message()+"\"";console.log(thisFileName+":"+step+" - Dismissed "+sDialog);UDPclient.send("<4>"+thisFileName+":"+step+" - Dismissed "+sDialog,514,syslogSrvr);try{await g.dismiss()}catch(e){}});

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
      await page.type("input#passwordInput",process.env["KAV_TEST_PAGER_PW"]!==undefined?process.env["KAV_TEST_PAGER_PW"]:(()=>{throw new Error("The environment variable KAV_TEST_PAGER_PW is not set")})());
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
    await until(()=>page.mainFrame().childFrames().some(f=>f.url()==="https://paging.test.invalid:8443/eoc7/boards/board.aspx?tableid=64&viewid=410&uvid=1.402&inputviewid=0"),bContinue?20000:2000);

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
              await frame2.type("#pager_id_to","-42");

              //Set Text Here...
              console.log(thisFileName+":110 - Click Pager Comments field. (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":110 - Click Pager Comments field. (1 sec)",514,syslogSrvr)};

              await frame2.waitForSelector("#pager_comments",{timeout:20000});
              await frame2.type("#pager_comments",d.toLocaleDateString()+" "+d.toLocaleTimeString()+" \"Evacuate\" C:\\Temp\\x\u000d\u000aLine 2 </script> ${1+1} @@PortalAddress@@ 'q' \u0001Ã©ÿ");

              await frame2.waitForSelector("#mySaveButton",{timeout:20000}); //Click Send...
              console.log(thisFileName+":111 - Click #mySaveButton. (1 sec)");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":111 - Click #mySaveButton. (1 sec)",514,syslogSrvr)};
              saveReq=null;saveStatus=0;saveFail="";saveDone=()=>{};sDialog="";page.on("request",q=>{if(!saveReq&&q.method()!=="GET")saveReq=q});page.on("response",a=>{if(a.request()===saveReq){saveStatus=a.status();saveDone()}});page.on("requestfailed",q=>{if(q===saveReq){saveFail=(q.failure()||{}).errorText||"failed";saveDone()}});saveState=1;
              await frame2.click("#mySaveButton",{clickCount:1});
              console.log(thisFileName+":112 - Wait 10 sec for page to be sent before closing browser.");
              if (kDebug){UDPclient.send("<5>"+thisFileName+":112 - Wait 10 sec for page to be sent before closing browser.",514,syslogSrvr)};
              await new Promise(r=>{saveDone=r;if(saveStatus||saveFail)r();setTimeout(r,10000)});saveState=2;if(saveStatus&&saveStatus<400)process.exitCode=0;else if(saveStatus)sNotSent="the portal answered the save with HTTP "+saveStatus+" (step 112)";else if(!saveReq&&sDialog)sNotSent="the save was not confirmed: "+sDialog+" dismissed (step 112)";else{process.exitCode=3;sUnknown=(saveFail?"the save request failed with "+saveFail:saveReq?"no answer to the save within 10 sec":"no save request within 10 sec")+" (step 112)"}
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
    console.log(thisFileName+":210 "+err);if(ending);else if(saveState===1){process.exitCode=3;sUnknown="step 210 "+err+", after the save click"}else if(saveState===0&&bContinue)sNotSent="step 210 "+err;

    try{await browser.close()}catch(e){};
  }
  console.log(thisFileName+":1000 - All done.");
  await report();function outcome(){const code=process.exitCode;return [code,(code===3?"Page outcome UNKNOWN: "+sUnknown:"Page NOT sent: "+(bContinue?"":"sign-in did not complete, ")+sNotSent).replace(/\s*[\r\n]+\s*/g," ")]}async function report(o){if(ending&&!o)return;ending=true;const [code,s]=o||outcome();try{const g=-browser.process().pid;for(let i=0;i<20;i++){process.kill(g,0);await new Promise(r=>setTimeout(r,100))}}catch(e){};try{fs.rmSync(profile,{recursive:true,force:true,maxRetries:3})}catch(e){};if(code!==0){console.log(thisFileName+":1000 - "+s);await new Promise(r=>{UDPclient.send("<1>"+thisFileName+":1000 - "+s,514,syslogSrvr,()=>r());setTimeout(r,5000)})}process.exit(code)}

})();
